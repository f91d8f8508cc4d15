#pragma once

#include "HarbrixCore/Platform/FreshPages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Room for at least `count` elements. Storage reused from capture to capture grows by a quarter more than it needs:
// sockets come and go, and reserving the exact count would move every element each time a capture is a few
// sockets larger than any before it. The capture fills it with about `count` elements at once: new storage has
// their pages made present in one go (the first capture of a process writes all of it fresh; see reserveToFill).
template <typename T> void reserveWithRoom(std::vector<T>& list, std::size_t count) {
    if (list.capacity() < count) {
        reserveToFill(list, count + count / 4 + 16, count);
    }
}

// New storage for a first capture of about `count` elements, made ready by a thread that has the time while the
// capture's own thread reads sockets: reserved as reserveWithRoom does, and the pages the capture fills written
// once (see touchPages), so that the thread that fills them later pays for none of them.
template <typename T> std::vector<T> preparedRoom(std::size_t count) {
    std::vector<T> room;
    reserveWithRoom(room, count);
    touchPages(room.data(), count * sizeof(T));
    return room;
}

// Whether two texts hold the same bytes, compared here eight at a time: a capture compares a few texts per socket,
// nearly all short, and a call to memcmp costs more than comparing such a text.
inline bool sameText(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    const auto word = [](const char* bytes) {
        std::uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            if (word(a.data() + at) != word(b.data() + at)) {
                return false;
            }
        }
        return word(a.data() + size - 8) == word(b.data() + size - 8); // the last eight, overlapping
    }
    for (std::size_t at = 0; at < size; ++at) {
        if (a[at] != b[at]) {
            return false;
        }
    }
    return true;
}

// Gives `to` the value of `from`, and leaves it as it is where it holds that value already: the records and flows of a
// capture are written over those of the last one, in the same order, and mostly get the texts they hold. A text
// compared is only read, where one assigned is written as well.
template <typename Value, typename From> void keepOrAssign(Value& to, const From& from) {
    if (!(to == from)) {
        to = from;
    }
}
inline void keepOrAssign(std::string& to, std::string_view from) {
    if (!sameText(to, from)) {
        to = from;
    }
}
inline void keepOrAssign(std::string& to, const std::string& from) {
    keepOrAssign(to, std::string_view(from));
}

// The same for a text `from` that is not needed afterwards: moved where it differs.
inline void keepOrMove(std::string& to, std::string& from) {
    if (!sameText(to, from)) {
        to = std::move(from);
    }
}
