// The desktop application's entry point.
#include "HarbrixApp/App/HarbrixMain.h"

int main(int argc, char** argv) {
    return harbrixMain(argc, argv);
}
