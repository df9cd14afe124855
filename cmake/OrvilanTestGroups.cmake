# Read by CTest before a run (orvilan_add_tests): registers a test executable's GoogleTest cases in groups,
# one executable started for several cases, each forked from it (platform/testing/test_main.cpp). Starting a
# test executable costs more than most of our tests take (a GUI test's 40 ms is mostly exec and the dynamic
# loader). Cases that take long (scripts/slow-tests.txt) keep an entry each, under their own name, so that
# they still start first and run beside the rest.

# CTest reads this without a project's policies: no IN_LIST, and no constants or quoted names in if().

# Writes `tests_file`: CTest entries for the cases that `executable` lists, run through `launcher`.
# A group holds whole suites up to `size` cases and is named after them; a larger suite is cut into parts.
function(orvilan_write_test_groups executable launcher working_dir slow_list size tests_file)
    execute_process(
        COMMAND ${launcher} ${executable} --gtest_list_tests
        WORKING_DIRECTORY ${working_dir}
        TIMEOUT 60
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE errors
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not list the tests of ${executable} (${result}):\n${listing}${errors}")
    endif()
    # Parameters and type names follow a '#' and may hold any character; the names before it are plain.
    string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")

    set(slow)
    if(EXISTS ${slow_list})
        file(STRINGS ${slow_list} slow_lines REGEX "^[^#]")
        foreach(line IN LISTS slow_lines)
            string(REGEX REPLACE " .*" "" name "${line}")
            list(APPEND slow ${name})
        endforeach()
    endif()

    # The suites in listing order, each with its cases (slow ones set apart).
    set(suites)
    set(alone)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^  +([^ ]+)$")
            set(name "${suite}.${CMAKE_MATCH_1}")
            # Disabled cases are helpers that other cases start as child processes.
            if(name MATCHES "(^|[./])DISABLED_")
                continue()
            endif()
            list(FIND slow "${name}" slow_at)
            if(size LESS_EQUAL 1 OR slow_at GREATER -1)
                list(APPEND alone ${name})
            else()
                string(MAKE_C_IDENTIFIER "${suite}" key)
                list(APPEND cases_${key} ${name})
            endif()
        elseif(line MATCHES "^([^ ]+)\\.$")
            set(suite ${CMAKE_MATCH_1})
            list(APPEND suites ${suite})
        endif()
    endforeach()

    set(script "")
    set(group_names)
    set(group_cases)
    set(group_count 0)
    # Emits the pending group of whole suites.
    macro(flush_group)
        if(group_count GREATER 0)
            list(JOIN group_names ", " title)
            list(JOIN group_cases ":" filter)
            _orvilan_add_test_entry("${title}" "${filter}" ORVILAN_TEST_CASES_APART=1)
        endif()
        set(group_names)
        set(group_cases)
        set(group_count 0)
    endmacro()
    foreach(suite IN LISTS suites)
        string(MAKE_C_IDENTIFIER "${suite}" key)
        list(LENGTH cases_${key} count)
        if(count EQUAL 0)
            continue()
        endif()
        if(count GREATER size)
            flush_group()
            math(EXPR parts "(${count} + ${size} - 1) / ${size}")
            foreach(part RANGE 1 ${parts})
                math(EXPR first "(${part} - 1) * ${size}")
                list(SUBLIST cases_${key} ${first} ${size} piece)
                list(JOIN piece ":" filter)
                _orvilan_add_test_entry("${suite} (${part} of ${parts})" "${filter}" ORVILAN_TEST_CASES_APART=1)
            endforeach()
            continue()
        endif()
        math(EXPR total "${group_count} + ${count}")
        if(total GREATER size)
            flush_group()
        endif()
        list(APPEND group_names ${suite})
        list(APPEND group_cases ${cases_${key}})
        math(EXPR group_count "${group_count} + ${count}")
    endforeach()
    flush_group()
    foreach(name IN LISTS alone)
        _orvilan_add_test_entry("${name}" "${name}" "")
    endforeach()
    file(WRITE ${tests_file} "${script}")
endfunction()

# Appends one entry to `script` in the caller's scope; `apart` is the variable that runs a group's cases
# apart, empty for a lone case. A lone case may count as skipped; a group may not, as one skipped case
# would hide the others' results (the group's output names its skipped cases).
macro(_orvilan_add_test_entry title filter apart)
    set(command)
    foreach(word IN LISTS launcher ITEMS ${apart} ${executable} "--gtest_filter=${filter}")
        string(APPEND command " [==[${word}]==]")
    endforeach()
    string(APPEND script "add_test([==[${title}]==]${command})\n")
    string(APPEND script "set_tests_properties([==[${title}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]")
    if("${apart}" STREQUAL "")
        string(APPEND script " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    string(APPEND script ")\n")
endmacro()
