# Gives an object built for other instructions than the rest of the program its own copies of the code it
# shares with other objects, so that the linker never hands one of them to a caller elsewhere: every
# function it defines but those named by KEEP (a regular expression), the weak ones of inline functions and
# templates included, and its vtables get a suffix. Data keeps its name, as a static of an inline function
# must stay one object. Fails on an object that runs code at start-up, which every CPU would run, unless
# STARTUP is set (the sanitizers' own registration, in builds made for this machine only).
#   cmake -DOBJECT=in.o -DOUT=out.o -DKEEP=regex [-DSTARTUP=ON] -DNM=nm -DOBJCOPY=objcopy -DOBJDUMP=objdump
#         -P own-copies.cmake
execute_process(COMMAND ${OBJDUMP} -h ${OBJECT} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(NOT STARTUP AND sections MATCHES "[. ](init_array|ctors|preinit_array)")
    message(FATAL_ERROR "${OBJECT} runs code at start-up, on every CPU")
endif()
execute_process(COMMAND ${NM} --defined-only --format=posix ${OBJECT} OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(renames "")
set(kept 0)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ")
        continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_2})
    if(type STREQUAL "T" AND name MATCHES "${KEEP}")
        math(EXPR kept "${kept} + 1")
    elseif(type MATCHES "^[TW]$" OR (type STREQUAL "V" AND name MATCHES "^_ZT[VTC]")
           OR (type STREQUAL "n" AND name MATCHES "^_Z"))
        # A comdat group is known by its signature symbol (type n for a constructor's or destructor's).
        string(APPEND renames "${name} ${name}.own\n")
    endif()
endforeach()
if(kept EQUAL 0)
    message(FATAL_ERROR "${OBJECT} defines no function that KEEP names")
endif()
get_filename_component(folder ${OUT} DIRECTORY)
file(WRITE ${folder}/own-copies.txt "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${folder}/own-copies.txt ${OBJECT} ${OUT}
                COMMAND_ERROR_IS_FATAL ANY)
