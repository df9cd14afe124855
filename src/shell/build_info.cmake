# Writes the build identity header from git, rewriting it only when a value changed, so that a
# new commit recompiles one source file and an unchanged tree recompiles nothing. ORVILAN_BUILD_COMMIT and
# ORVILAN_BUILD_BRANCH in the environment stand for git's answers, so that builds of two commits can show
# one identity (scripts/pictures.sh compares their pictures).
#   cmake -DSOURCE_DIR=… -DTEMPLATE=… -DOUTPUT=… -DPROJECT_VERSION=… -P build_info.cmake
find_package(Git QUIET)
set(ORVILAN_GIT_COMMIT "unknown")
set(ORVILAN_GIT_BRANCH "unknown")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit RESULT_VARIABLE commit_result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_result EQUAL 0 AND commit)
        set(ORVILAN_GIT_COMMIT ${commit})
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE branch RESULT_VARIABLE branch_result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(branch_result EQUAL 0 AND branch)
        set(ORVILAN_GIT_BRANCH ${branch})
    endif()
endif()
if(DEFINED ENV{ORVILAN_BUILD_COMMIT})
    set(ORVILAN_GIT_COMMIT $ENV{ORVILAN_BUILD_COMMIT})
endif()
if(DEFINED ENV{ORVILAN_BUILD_BRANCH})
    set(ORVILAN_GIT_BRANCH $ENV{ORVILAN_BUILD_BRANCH})
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
