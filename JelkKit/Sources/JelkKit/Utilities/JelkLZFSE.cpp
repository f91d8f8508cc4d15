#include "JelkKit/Utilities/JelkLZFSE.h"

std::optional<std::string> jelkLZFSEDecode(std::string_view, std::size_t) {
    return std::nullopt;
}
