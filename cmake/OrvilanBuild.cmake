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

# Debug information compressed in what we link: every test executable carries its own copy, and a full
# build directory otherwise outgrows the disks of small machines.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Geometry and simulations must come out bit-identical on every run.
add_compile_options(-ffp-contract=off)

# Our own targets call this; third-party code keeps its own flags.
function(orvilan_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual
                                             -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wshadow=local)
        # GCC 12's -O3 inlining, and its sanitizer instrumentation, report overflows and uninitialised reads
        # inside libstdc++'s own string, optional and variant code that cannot happen; GCC 13 fixed both.
        if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            set(gcc12_false_alarms -Wno-stringop-overflow -Wno-stringop-overread -Wno-maybe-uninitialized
                                   -Wno-array-bounds -Wno-restrict)
            if(NOT ORVILAN_SANITIZE STREQUAL "")
                target_compile_options(${target} PRIVATE ${gcc12_false_alarms})
            else()
                target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${gcc12_false_alarms}>)
            endif()
        endif()
    endif()
    if(CI OR DEFINED ENV{CI})
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# One precompiled header of the standard library, shared by every target that asks for it.
add_library(orvilan_pch_std INTERFACE)
set(ORVILAN_STD_PCH
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map> <utility> <variant>
    <vector>)

function(orvilan_std_pch target)
    target_precompile_headers(${target} PRIVATE ${ORVILAN_STD_PCH})
endfunction()

# Real agent logs and the Codex schema sit beside the repository, on every machine that has them.
set(ORVILAN_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared")

# Test files are compiled a few at a time as one translation unit: they share their heavy headers (GoogleTest,
# Qt), which otherwise dominate the build. Helpers in a test file's anonymous namespace must therefore be
# named apart from those of the other files of its executable.
option(ORVILAN_UNITY_TESTS "Compile test files in batches" ON)
set(ORVILAN_UNITY_TEST_BATCH 8 CACHE STRING "Test files per batch of a unity build")

# A test executable of GoogleTest cases, registered with CTest one case at a time.
#   orvilan_add_tests(NAME platform_tests SOURCES a_test.cpp ... LIBRARIES orvilan_platform)
function(orvilan_add_tests)
    if(NOT ORVILAN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "NAME;WORKING_DIRECTORY" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${ARG_NAME} PRIVATE ORVILAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                    ORVILAN_SHARED_DIR="${ORVILAN_SHARED_DIR}")
    orvilan_warnings(${ARG_NAME})
    orvilan_std_pch(${ARG_NAME})
    if(ORVILAN_UNITY_TESTS)
        set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON
                                                     UNITY_BUILD_BATCH_SIZE ${ORVILAN_UNITY_TEST_BATCH})
        # A test file included into a batch counts as a header, where anonymous types warn.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${ARG_NAME} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    include(GoogleTest)
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
        PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# A Google Benchmark executable, built by scripts/bench.sh into build/bench/; never run by CTest.
function(orvilan_add_bench)
    if(NOT ORVILAN_BUILD_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
    orvilan_warnings(${ARG_NAME})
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
    orvilan_warnings(${ARG_NAME})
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
