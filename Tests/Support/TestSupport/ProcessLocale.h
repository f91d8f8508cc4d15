#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace TestSupport {

// Takes the C library's locale from the environment (LANG, LC_ALL, …), as the desktop app does when Qt starts, so
// that a test program run under a Turkish or German locale meets what the app meets there. False only when the
// environment names a locale that is not installed while HARBRIX_REQUIRE_LOCALE is set: the runs that exist to
// check a locale must not pass without it.
inline bool adoptProcessLocale() {
    if (std::setlocale(LC_ALL, "") != nullptr) {
        return true;
    }
    const char* required = std::getenv("HARBRIX_REQUIRE_LOCALE");
    if (required == nullptr || *required == '\0') {
        return true;
    }
    const char* all = std::getenv("LC_ALL");
    const char* lang = std::getenv("LANG");
    std::fprintf(stderr, "The locale %s is not installed (scripts/setup.sh generates it).\n",
                 all != nullptr ? all : (lang != nullptr ? lang : "of the environment"));
    return false;
}

} // namespace TestSupport
