# cmake -DDATABASE=<build>/compile_commands.json -P HarbrixCompileDatabase.cmake
#
# Rewrites the compile database CMake exports into one that clangd and clang-tidy can use:
# - a unity batch (Unity/unity_N_cxx.cxx) becomes one entry per source it includes, with the batch's command, so that
#   every source of ours has an entry of its own (and headers one to borrow from);
# - the precompiled header's own entries go, and the other entries lose its `-include` (clang would read GCC's .gch
#   there and fail) and `-Winvalid-pch`; each source includes what it uses, as a build without unity batches and
#   precompiled headers checks;
# - `-Werror` goes: warnings as errors is the policy of the GCC build, whose warnings differ from clang's.
# The build itself never reads the database. Running this again on a rewritten database changes nothing.

if(NOT DATABASE OR NOT EXISTS "${DATABASE}")
    message(FATAL_ERROR "HarbrixCompileDatabase: DATABASE=${DATABASE} does not exist")
endif()

file(READ "${DATABASE}" database)
string(JSON count LENGTH "${database}")

# json_string(OUT VALUE): VALUE as a JSON string literal.
function(json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# entry(OUT DIRECTORY COMMAND FILE): one entry of the database, as CMake writes it.
function(entry out directory command file)
    json_string(directory "${directory}")
    json_string(command "${command}")
    json_string(file "${file}")
    set(${out} "{\n  \"directory\": ${directory},\n  \"command\": ${command},\n  \"file\": ${file}\n}" PARENT_SCOPE)
endfunction()

set(entries "")
set(separator "")
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        # One read of the whole database per entry; the fields are then read from the entry alone.
        string(JSON item GET "${database}" ${index})
        string(JSON directory GET "${item}" directory)
        string(JSON command GET "${item}" command)
        string(JSON file GET "${item}" file)
        if(file MATCHES "/cmake_pch\\.hxx\\.cxx$")
            continue()
        endif()
        string(REGEX REPLACE " -include [^ ]*/cmake_pch\\.hxx( |$)" "\\1" command "${command}")
        foreach(flag -Winvalid-pch -Werror)
            string(REPLACE " ${flag} " " " command "${command} ")
            string(STRIP "${command}" command)
        endforeach()
        if(file MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx$" AND EXISTS "${file}")
            file(STRINGS "${file}" includes REGEX "^#include \"[^\"]+\"$")
            foreach(include IN LISTS includes)
                string(REGEX REPLACE "^#include \"([^\"]+)\"$" "\\1" source "${include}")
                string(REPLACE " -c ${file}" " -c ${source}" source_command "${command}")
                entry(item "${directory}" "${source_command}" "${source}")
                string(APPEND entries "${separator}${item}")
                set(separator ",\n")
            endforeach()
        else()
            entry(item "${directory}" "${command}" "${file}")
            string(APPEND entries "${separator}${item}")
            set(separator ",\n")
        endif()
    endforeach()
endif()

set(rewritten "[\n${entries}\n]\n")
if(NOT rewritten STREQUAL database)
    file(WRITE "${DATABASE}" "${rewritten}")
endif()
