# What makes the build faster without changing what it builds: unity batches, a compiler cache and precompiled
# headers.

# Unity batches: each target's sources are compiled a few at a time as one translation unit, so that the headers
# they share are read, and the templates they share (JSON coding, containers, Qt, GoogleTest) are instantiated and
# compiled, once per batch instead of once per source. Names in unnamed namespaces must therefore differ between the
# sources of one target.
option(HARBRIX_UNITY_BUILD "Compile each target's sources in batches of HARBRIX_UNITY_BATCH_SIZE" ON)
set(HARBRIX_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(HARBRIX_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${HARBRIX_UNITY_BATCH_SIZE})
endif()

# Debug information: line tables and function names (-g1) are what backtraces, sanitizer reports and profilers need,
# and cost a fraction of full information (-g) to compile and link. A tree for a debugger turns this off.
option(HARBRIX_DEBUG_LINE_TABLES "Only line tables as debug information in Debug and RelWithDebInfo builds" ON)

# harbrix_debug_information(TARGET): applies the choice above to an interface target every target of ours links.
function(harbrix_debug_information target)
    if(HARBRIX_DEBUG_LINE_TABLES)
        target_compile_options(${target} INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
    endif()
endfunction()

# The linker: lld, else gold, where installed, links the test programs in a fifth or a third of the time GNU ld takes.
option(HARBRIX_FAST_LINKER "Link with lld or gold when one is installed" ON)
if(HARBRIX_FAST_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    find_program(HARBRIX_LLD ld.lld)
    find_program(HARBRIX_GOLD ld.gold)
    if(HARBRIX_LLD)
        add_link_options(-fuse-ld=lld)
    elseif(HARBRIX_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()

# Compiler output is reused across builds and work trees when ccache is installed. A tree configured with a launcher
# of its own keeps it. GCC's precompiled headers are cacheable only with these sloppiness settings; ccache still
# hashes the header's contents, so a changed header is never taken from the cache.
find_program(HARBRIX_CCACHE ccache)
option(HARBRIX_USE_CCACHE "Run the compiler through ccache when it is installed" ON)
if(HARBRIX_CCACHE AND HARBRIX_USE_CCACHE)
    foreach(lang C CXX)
        if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
            set(CMAKE_${lang}_COMPILER_LAUNCHER
                ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                ${HARBRIX_CCACHE})
        endif()
    endforeach()
endif()

option(HARBRIX_PRECOMPILED_HEADERS "Precompile the standard, JSON, Qt and test headers most sources include" ON)

# The standard and JSON headers that most sources of every layer include.
set(HARBRIX_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <filesystem> <fstream> <functional> <map>
    <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <vector>
    <nlohmann/json.hpp>)
# The Qt headers that most widget sources include.
set(HARBRIX_PCH_QT
    <QApplication> <QColor> <QFont> <QHBoxLayout> <QLabel> <QLineEdit> <QObject> <QPainter> <QPainterPath> <QPointer>
    <QString> <QTimer> <QVBoxLayout> <QWidget>)

# harbrix_precompile(TARGET [QT] [TESTS]): gives TARGET a precompiled header of the lists above. With unity batches
# only the tests' headers are precompiled, since every test program shares them: a library reads its headers once per
# batch anyway, a few times in all, and waiting for its own precompiled header would only hold its batches back.
function(harbrix_precompile target)
    cmake_parse_arguments(PCH "QT;TESTS" "" "" ${ARGN})
    if(NOT HARBRIX_PRECOMPILED_HEADERS OR (CMAKE_UNITY_BUILD AND NOT PCH_TESTS))
        return()
    endif()
    set(headers ${HARBRIX_PCH_STD})
    if(PCH_QT)
        list(APPEND headers ${HARBRIX_PCH_QT})
    endif()
    if(PCH_TESTS)
        list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
        if(PCH_QT)
            list(APPEND headers <QSignalSpy> <QTest>)
        endif()
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_target_properties(${target} PROPERTIES HARBRIX_PRECOMPILED ON)
endfunction()

# harbrix_precompiled_false_positives(TARGET WARNINGS W... SOURCES S...): turns the warnings W off on the sources S
# of TARGET, only with GCC 12, only when TARGET has a precompiled header and only without unity batches. GCC 12 then
# forgets that libstdc++'s headers are system headers when it warns from code it inlined out of them, and reports its
# known false positives inside std::string (a memcpy or memchr "out of bounds" in char_traits.h, reached by inlining
# a concatenation or a find) at the sources that inline such code; without a precompiled header they are suppressed
# as system-header warnings, and in a unity batch the same sources did not draw them. Each call names the sources
# where a build showed one, and what GCC reported there. (A source with options of its own leaves its unity batch,
# hence the unity build is left alone.)
function(harbrix_precompiled_false_positives target)
    cmake_parse_arguments(FP "" "" "WARNINGS;SOURCES" ${ARGN})
    get_target_property(precompiled ${target} HARBRIX_PRECOMPILED)
    if(NOT precompiled OR CMAKE_UNITY_BUILD OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
       OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
        return()
    endif()
    list(TRANSFORM FP_WARNINGS PREPEND -Wno-)
    set_property(SOURCE ${FP_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${FP_WARNINGS})
endfunction()

# harbrix_reuse_precompiled(TARGET FROM): TARGET uses FROM's precompiled header, if FROM has one; both must compile
# with the same flags. The sources moc generates for TARGET are left out: they include little, and loading the header
# would cost each of them more than it compiles.
function(harbrix_reuse_precompiled target from)
    get_target_property(precompiled ${from} HARBRIX_PRECOMPILED)
    if(precompiled)
        target_precompile_headers(${target} REUSE_FROM ${from})
        set_target_properties(${target} PROPERTIES HARBRIX_PRECOMPILED ON)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()
