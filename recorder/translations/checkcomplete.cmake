# cmake -DLUPDATE=... -DTS=file.ts -DWORK=folder -DSOURCE_DIR=... -DSOURCES=a.cpp;b.h -P checkcomplete.cmake
# Fails when a message of the sources has no finished translation in the .ts,
# or the .ts keeps one the sources no longer have.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(_name ${TS} NAME)
set(_copy ${WORK}/${_name})
file(COPY_FILE ${TS} ${_copy})
set(_files)
foreach(_source IN LISTS SOURCES)
    if(IS_ABSOLUTE ${_source})
        list(APPEND _files ${_source})
    else()
        list(APPEND _files ${SOURCE_DIR}/${_source})
    endif()
endforeach()
execute_process(COMMAND ${LUPDATE} -silent -locations none ${_files} -ts ${_copy}
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${_result})")
endif()
file(READ ${_copy} _text)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"(unfinished|vanished|obsolete)\""
    _bad "${_text}")
if(_bad)
    string(REPLACE ";" "\n" _bad "${_bad}")
    message(FATAL_ERROR "${_name} is not complete; run the target kova8-record_lupdate "
        "and translate:\n${_bad}")
endif()
