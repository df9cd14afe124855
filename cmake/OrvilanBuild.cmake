# Shared build settings: ccache, warnings, precompiled headers, test and benchmark helpers.

# ccache must be told that precompiled headers are safe to cache, or it skips nearly every compile; paths
# are made relative so that worktrees and clones of one tree share their entries.
find_program(ORVILAN_CCACHE ccache)
if(ORVILAN_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}/.. CCACHE_NOHASHDIR=1 ${ORVILAN_CCACHE})
endif()

# Sanitizer builds (scripts/sanitize.sh): "address" is AddressSanitizer with UndefinedBehaviorSanitizer,
# "thread" is ThreadSanitizer. Everything we compile is instrumented; the system's libraries are not.
set(ORVILAN_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread, or empty")
if(ORVILAN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(ORVILAN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC warns that Boost.Asio's fences are invisible to ThreadSanitizer: a warning about library code
        # we cannot change. A race that this hides from it would show as a report inside Asio.
        add_compile_options(-Wno-tsan)
    endif()
    add_link_options(-fsanitize=thread)
elseif(NOT ORVILAN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVILAN_SANITIZE must be address, thread or empty, not ${ORVILAN_SANITIZE}")
endif()

# Fuzz builds (scripts/fuzz.sh, clang only): every target gets the fuzzer's coverage hooks with
# AddressSanitizer and UndefinedBehaviorSanitizer; orvilan_add_fuzzer makes the fuzz executables.
option(ORVILAN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(ORVILAN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ORVILAN_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# mold links the test executables several times faster than GNU ld; the programs are the same.
find_program(ORVILAN_MOLD mold)
if(ORVILAN_MOLD AND (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR (CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
                     AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)))
    add_link_options(-fuse-ld=mold)
endif()

# Debug information compressed in what we link: every test executable carries its own copy, and a full
# build directory otherwise outgrows the disks of small machines.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Geometry and simulations must come out bit-identical on every run.
add_compile_options(-ffp-contract=off)

# GCC collects garbage less often: batched sources spent several percent of their time in it, for a few more
# megabytes per compile. The code it makes is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options("SHELL:--param ggc-min-expand=100" "SHELL:--param ggc-min-heapsize=1048576")
endif()

# Our own targets call this: our warnings, and at the end of configure (orvilan_finish_targets) their sources
# compiled in batches and the shared precompiled header of their layer. Third-party code keeps its own flags.
function(orvilan_target target)
    orvilan_warnings(${target})
    # -pthread everywhere, as some targets have it from the libraries they use (libsecret's flags): a
    # precompiled header serves only compiles that define _REENTRANT as it was made.
    target_compile_options(${target} PRIVATE -pthread)
    set_property(GLOBAL APPEND PROPERTY ORVILAN_TARGETS ${target})
endfunction()

function(orvilan_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual
                                             -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wshadow=local)
        # GCC 12 reports overflows and uninitialised reads inside libstdc++'s own string, optional and variant
        # code that cannot happen, wherever deeper inlining reaches them (-O3, sanitizer instrumentation, or
        # sources compiled in one batch); GCC 13 fixed both.
        if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            set(gcc12_false_alarms -Wno-stringop-overflow -Wno-stringop-overread -Wno-maybe-uninitialized
                                   -Wno-array-bounds -Wno-restrict)
            target_compile_options(${target} PRIVATE ${gcc12_false_alarms})
        endif()
    endif()
    if(CI OR DEFINED ENV{CI})
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Sources compiled a batch at a time, as one translation unit each: a batch parses the headers its files share
# once and generates the code of the inline functions and templates they share once. Helpers in a source's
# anonymous namespace must therefore be named apart from those of the other sources of its target.
# The batches include their sources by paths relative to themselves, so that two clones or worktrees make
# the same compiles and share ccache's entries.
option(ORVILAN_UNITY "Compile the sources of each target in batches" ON)
# Sixty-four, so that every target is one batch today: on two cores a batch of eight parsed and generated so
# much twice that a whole build took 15 to 30 % more CPU than batches of sixteen, and the targets of 17 to 47
# sources took another 7 to 19 % in two or three batches than in one (the 51 of orvilan_gui: 66 CPU-s in two,
# 56 in one, side by side on one core each). A batch takes up to about 2.3 GB.
# Named apart from the former sizes, so that a build folder made with them takes the new one.
set(ORVILAN_BATCH_SOURCES 64 CACHE STRING "Sources per batch")
set(ORVILAN_TEST_BATCH_SOURCES 64 CACHE STRING "Test sources per batch")

# The precompiled headers, one per layer: a precompiled header serves only compiles with the same
# position-independence flags (Qt asks for -fPIC) and, for GoogleTest, the test code's optimisation level.
set(ORVILAN_STD_PCH
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <deque> <filesystem>
    <functional> <limits> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
    <unordered_map> <utility> <variant> <vector>)
# Test code is compiled at -Og: its own speed matters little, and the product's libraries keep their level.
# -Og keeps the early inliner and most of -O1, so the copies of the libraries' inline code that the linker
# takes from the tests stay fast (the suite's CPU time is the same as at -O1), and it compiles a sixth to a
# fifth faster than -O1. Not -O0: the heavier tests then take several times as long.
# Nor does it carry line tables, up to a fifth of its compile time: a failed assertion names its line
# itself, and the libraries keep theirs for crash reports. Sanitizer builds keep them for their reports.
set(ORVILAN_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-Og> -fPIC)
if(NOT ORVILAN_SANITIZE)
    list(APPEND ORVILAN_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-g0>)
endif()
# The test command's build (scripts/test.sh) compiles our libraries and programs at -Og: the suite checks
# what the code does, not how fast, and -Og takes a fifth less compile time than -O1 (which took a quarter
# to a third less than -O2) in the largest batches, the largest share of a from-scratch build. Benchmarks
# measure the code as it ships, so they are never built that way; the Release build of scripts/run.sh keeps
# its own level too.
set(ORVILAN_LIBRARY_OPTIMIZATION "" CACHE STRING
    "Optimisation level of our libraries and programs (-Og, say); empty keeps the build type's")
set(ORVILAN_LIBRARY_OPTIONS)
if(NOT ORVILAN_LIBRARY_OPTIMIZATION STREQUAL "")
    if(NOT ORVILAN_LIBRARY_OPTIMIZATION MATCHES "^-O[0-3gs]$")
        message(FATAL_ERROR "ORVILAN_LIBRARY_OPTIMIZATION must be one -O option, not ${ORVILAN_LIBRARY_OPTIMIZATION}")
    endif()
    if(ORVILAN_BUILD_BENCHMARKS)
        message(FATAL_ERROR "Benchmarks measure the libraries as they ship: configure them with "
                            "-DORVILAN_LIBRARY_OPTIMIZATION= (empty)")
    endif()
    set(ORVILAN_LIBRARY_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:${ORVILAN_LIBRARY_OPTIMIZATION}>)
    # Nor line tables there: the test executables strip them when they link, and no test reads those of
    # the programs it runs (backtraces still name the functions). They cost 8 % of the libraries' compile.
    if(NOT ORVILAN_SANITIZE AND NOT ORVILAN_FULL_DEBUG_INFO)
        list(APPEND ORVILAN_LIBRARY_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-g0>)
    endif()
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/empty.cpp CONTENT "// The precompiled header's own target.\n")
add_library(orvilan_pch_core STATIC ${PROJECT_BINARY_DIR}/pch/empty.cpp)
target_compile_options(orvilan_pch_core PRIVATE ${ORVILAN_LIBRARY_OPTIONS} -pthread)
target_precompile_headers(orvilan_pch_core PRIVATE ${ORVILAN_STD_PCH})
function(orvilan_define_shared_pchs)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
    add_library(orvilan_pch_qt STATIC ${PROJECT_BINARY_DIR}/pch/empty.cpp)
    target_link_libraries(orvilan_pch_qt PRIVATE Qt6::Core)
    target_compile_options(orvilan_pch_qt PRIVATE ${ORVILAN_LIBRARY_OPTIONS} -pthread)
    target_precompile_headers(orvilan_pch_qt PRIVATE ${ORVILAN_STD_PCH})
    if(ORVILAN_BUILD_TESTS)
        add_library(orvilan_pch_test STATIC ${PROJECT_BINARY_DIR}/pch/empty.cpp)
        target_compile_options(orvilan_pch_test PRIVATE ${ORVILAN_TEST_OPTIONS} -pthread)
        target_link_libraries(orvilan_pch_test PRIVATE GTest::gtest GTest::gmock)
        target_precompile_headers(orvilan_pch_test PRIVATE ${ORVILAN_STD_PCH} <gtest/gtest.h> <gmock/gmock.h>)
    endif()
endfunction()

# Whether a target's compiles use Qt, whose targets add -fPIC to every compile that uses them: through the
# target's own links, then the usage requirements of those (interface links, but not link-only ones).
function(orvilan_links_qt target out)
    get_target_property(queue ${target} LINK_LIBRARIES)
    if(NOT queue)
        set(queue)
    endif()
    set(seen)
    while(queue)
        list(POP_FRONT queue item)
        if(item MATCHES "\\$<" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(item MATCHES "^Qt6::")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(TARGET ${item})
            get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
            if(interface)
                list(APPEND queue ${interface})
            endif()
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# Replaces a target's C++ sources with batches of them. Generated sources and sources with options of their
# own stay alone.
function(orvilan_unity target batch)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(unity_dir ${PROJECT_BINARY_DIR}/unity)
    set(kept)
    set(batched)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            list(APPEND kept ${source})
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        get_source_file_property(generated ${path} DIRECTORY ${source_dir} GENERATED)
        get_source_file_property(options ${path} DIRECTORY ${source_dir} COMPILE_OPTIONS)
        get_source_file_property(definitions ${path} DIRECTORY ${source_dir} COMPILE_DEFINITIONS)
        get_source_file_property(skip ${path} DIRECTORY ${source_dir} SKIP_UNITY_BUILD_INCLUSION)
        if(generated OR options OR definitions OR skip)
            list(APPEND kept ${path})
        else()
            list(APPEND batched ${path})
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        return()
    endif()
    # Batches of even size: a target of 9 sources makes two batches of 5 and 4, not 8 and 1.
    math(EXPR batches "(${count} + ${batch} - 1) / ${batch}")
    set(units)
    set(index 0)
    foreach(number RANGE 1 ${batches})
        math(EXPR remaining_batches "${batches} - ${number} + 1")
        math(EXPR remaining "${count} - ${index}")
        math(EXPR size "(${remaining} + ${remaining_batches} - 1) / ${remaining_batches}")
        set(content "// Made by the build: these sources compiled as one translation unit.\n")
        foreach(step RANGE 1 ${size})
            list(GET batched ${index} path)
            file(RELATIVE_PATH relative ${unity_dir} ${path})
            string(APPEND content "#include \"${relative}\"\n")
            math(EXPR index "${index} + 1")
        endforeach()
        set(unit ${unity_dir}/${target}_${number}.cpp)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
        list(APPEND units ${unit})
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A source included into a batch counts as a header, where anonymous types warn.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# Runs once every CMakeLists.txt is read, when every target's sources and links are known.
function(orvilan_finish_targets)
    orvilan_define_shared_pchs()
    get_property(targets GLOBAL PROPERTY ORVILAN_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(test ${target} ORVILAN_TEST)
        if(test)
            set(pch orvilan_pch_test)
            set(batch ${ORVILAN_TEST_BATCH_SOURCES})
        else()
            orvilan_links_qt(${target} qt)
            if(qt)
                set(pch orvilan_pch_qt)
            else()
                set(pch orvilan_pch_core)
            endif()
            set(batch ${ORVILAN_BATCH_SOURCES})
            target_compile_options(${target} PRIVATE ${ORVILAN_LIBRARY_OPTIONS})
        endif()
        target_precompile_headers(${target} REUSE_FROM ${pch})
        if(ORVILAN_UNITY)
            orvilan_unity(${target} ${batch})
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orvilan_finish_targets)

# Real agent logs and the Codex schema sit beside the repository, on every machine that has them. Tests
# learn both folders from one generated source (platform/testing/fixtures.hpp), not from a definition on
# every compile, which would make each clone's compiles differ for ccache.
set(ORVILAN_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared")
if(ORVILAN_BUILD_TESTS)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/testing/source_paths.cpp
         CONTENT "#include \"platform/testing/fixtures.hpp\"\n\nnamespace platform::testing {\n\n\
std::filesystem::path shared_dir()\n{\n    return R\"(${ORVILAN_SHARED_DIR})\";\n}\n\n\
std::filesystem::path source_dir()\n{\n    return R\"(${PROJECT_SOURCE_DIR})\";\n}\n\n\
} // namespace platform::testing\n")
    add_library(orvilan_test_paths STATIC ${PROJECT_BINARY_DIR}/testing/source_paths.cpp)
    target_include_directories(orvilan_test_paths PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(orvilan_test_paths PRIVATE ${ORVILAN_TEST_OPTIONS})
    # The main of every test executable (platform/testing/test_main.cpp).
    # Executables with a main of their own take only its run_all_tests.
    add_library(orvilan_test_main STATIC ${PROJECT_SOURCE_DIR}/platform/testing/test_main.cpp
                                         ${PROJECT_SOURCE_DIR}/platform/testing/test_runner.cpp)
    target_include_directories(orvilan_test_main PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvilan_test_main PUBLIC GTest::gtest GTest::gmock)
    target_compile_options(orvilan_test_main PRIVATE ${ORVILAN_TEST_OPTIONS})
    orvilan_warnings(orvilan_test_main)
    # What every test starts through (platform/testing/private_home.cpp).
    add_executable(orvilan-private-home ${PROJECT_SOURCE_DIR}/platform/testing/private_home.cpp)
    orvilan_warnings(orvilan-private-home)
    # Linked statically: it starts before every test, and loading libstdc++ and its company took longer
    # than the program's own work. Sanitizer runtimes need the dynamic loader.
    if(NOT ORVILAN_SANITIZE AND NOT ORVILAN_FUZZ)
        target_link_options(orvilan-private-home PRIVATE -static)
    endif()
    set_target_properties(orvilan-private-home PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
endif()

# Cases per CTest entry (cmake/OrvilanTestGroups.cmake). A sanitizer build keeps one case per process, so
# that each report belongs to one case and the load tests can be run apart by name (scripts/sanitize.sh).
if(ORVILAN_SANITIZE OR ORVILAN_FUZZ)
    set(ORVILAN_TEST_GROUP_SIZE 1)
else()
    set(ORVILAN_TEST_GROUP_SIZE 16)
endif()

# A test executable of GoogleTest cases, registered with CTest in groups of cases.
#   orvilan_add_tests(NAME platform_tests SOURCES a_test.cpp ... LIBRARIES orvilan_platform)
function(orvilan_add_tests)
    if(NOT ORVILAN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "NAME;WORKING_DIRECTORY" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} orvilan_test_paths GTest::gtest GTest::gmock
                                              orvilan_test_main)
    target_compile_options(${ARG_NAME} PRIVATE ${ORVILAN_TEST_OPTIONS})
    set_property(TARGET ${ARG_NAME} PROPERTY ORVILAN_TEST ON)
    # Test executables leave out the libraries' line tables too: writing and compressing them was four
    # fifths of each link, and no test reads them (the crash reports' tests run a helper program, which
    # keeps them). A sanitizer build keeps them for its reports, a full-debug build for the debugger.
    if(NOT ORVILAN_SANITIZE AND NOT ORVILAN_FULL_DEBUG_INFO)
        target_link_options(${ARG_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Wl,--strip-debug>)
    endif()
    orvilan_target(${ARG_NAME})
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    # Every test (and its listing) starts with a private HOME and a login shell that reads no profile
    # (orvilan-private-home); a test's own environment is given to the launcher, which sets it as env would.
    # The list is made when CTest starts, if the executable is newer than it or the slow tests have changed.
    set(launcher ${PROJECT_BINARY_DIR}/testing/orvilan-private-home ${PROJECT_SOURCE_DIR}/scripts/test-login-shell.sh
                 ${ARG_ENVIRONMENT})
    add_dependencies(${ARG_NAME} orvilan-private-home)
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME})
    set(slow ${PROJECT_SOURCE_DIR}/scripts/slow-tests.txt)
    # ORVILAN_TEST_GROUP_SIZE=1 in CTest's environment registers every case alone, by its own name.
    file(GENERATE OUTPUT ${base}_include.cmake CONTENT "\
if(EXISTS [==[$<TARGET_FILE:${ARG_NAME}>]==])
    set(size ${ORVILAN_TEST_GROUP_SIZE})
    if(\"\$ENV{ORVILAN_TEST_GROUP_SIZE}\" MATCHES \"^[1-9][0-9]*$\")
        set(size \$ENV{ORVILAN_TEST_GROUP_SIZE})
    endif()
    set(tests \"${base}_tests_\${size}.cmake\")
    if(NOT EXISTS \"\${tests}\"
       OR NOT \"\${tests}\" IS_NEWER_THAN [==[$<TARGET_FILE:${ARG_NAME}>]==]
       OR NOT \"\${tests}\" IS_NEWER_THAN [==[${slow}]==]
       OR NOT \"\${tests}\" IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/OrvilanTestGroups.cmake]==]
       OR NOT \"\${tests}\" IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
        include([==[${PROJECT_SOURCE_DIR}/cmake/OrvilanTestGroups.cmake]==])
        orvilan_write_test_groups([==[$<TARGET_FILE:${ARG_NAME}>]==] [==[${launcher}]==]
            [==[${ARG_WORKING_DIRECTORY}]==] [==[${slow}]==] \${size} \"\${tests}\")
    endif()
    include(\"\${tests}\")
else()
    add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# A Google Benchmark executable, built by scripts/bench.sh into build/bench/; never run by CTest.
function(orvilan_add_bench)
    if(NOT ORVILAN_BUILD_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
    orvilan_target(${ARG_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    set_property(GLOBAL APPEND PROPERTY ORVILAN_BENCHMARKS ${ARG_NAME})
endfunction()

# A libFuzzer executable, built only in a fuzz build, into build/fuzz/.
#   orvilan_add_fuzzer(NAME json_fuzz SOURCES fuzz/json_fuzz.cpp LIBRARIES orvilan_platform_core)
function(orvilan_add_fuzzer)
    if(NOT ORVILAN_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES})
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    orvilan_target(${ARG_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY ORVILAN_FUZZERS ${ARG_NAME})
endfunction()

# Runs a script that installs npm packages the build uses into a cache outside the build folder (once;
# later builds, offline ones too, read them there) and sets `var` to the folder it prints last.
function(orvilan_package_cache var script what)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/${script}
        OUTPUT_VARIABLE cache OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The ${what} are missing and could not be installed (scripts/${script})")
    endif()
    string(REGEX REPLACE ".*\n" "" cache "${cache}")
    set(${var} "${cache}" PARENT_SCOPE)
endfunction()
