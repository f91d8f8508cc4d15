# Every outside library the project links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# OpenSSL gives libcrypto's headers; the library itself is loaded by the first digest (JelkKit/Utilities/JelkDigest.cpp)
# rather than linked, by the SONAME of the version found here, which OpenSSL 3 and later name after the major version.
find_package(OpenSSL 3 REQUIRED)
string(REGEX MATCH "^[0-9]+" HARBRIX_OPENSSL_MAJOR_VERSION "${OPENSSL_VERSION}")
set(HARBRIX_LIBCRYPTO_SONAME libcrypto.so.${HARBRIX_OPENSSL_MAJOR_VERSION})
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(simdjson REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# The desktop application and the kit's views: Qt 6 Widgets, and Xlib for global hot keys.
if(HARBRIX_BUILD_UI)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Test)
    find_package(X11 REQUIRED)
endif()
