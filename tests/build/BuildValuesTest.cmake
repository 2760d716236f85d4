# Configures the project in scratch build folders with addresses that are not
# https and checks that the configuration stops with the message naming the
# value; an earlier cache's plain-http default gives way to the https one.
#
#   cmake -DSOURCE=<checkout> -DSCRATCH=<folder> -P BuildValuesTest.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# configure(CASE_NAME RESULT_VAR OUTPUT_VAR ARGS...): a fresh build folder
# unless the case's folder already holds a cache.
function(configure case result output)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}/${case}" -G Ninja
                -DZIRV_BUILD_TESTS=OFF -DZIRV_BUILD_BENCH=OFF ${ARGN}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} "${code}" PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

# expect_refusal(CASE NAME VALUE ARGS...): the configuration fails naming
# NAME and VALUE, and no other address.
function(expect_refusal case name value)
    file(REMOVE_RECURSE "${SCRATCH}/${case}")
    configure(${case} code output ${ARGN})
    string(REPLACE "\n" " " flat "${output}")
    string(REGEX REPLACE " +" " " flat "${flat}")
    set(message "${name} is \"${value}\", but a built-in address must be https://HOST[:PORT]")
    if(code EQUAL 0)
        list(APPEND failures "${case}: the configuration succeeded")
    endif()
    string(FIND "${flat}" "${message}" at)
    if(at EQUAL -1)
        list(APPEND failures "${case}: no \"${message}\" in:\n${output}")
    endif()
    foreach(other ZIRV_BACKEND_URL ZIRV_B2_AUTH_URL)
        string(FIND "${flat}" "${other} is \"" seen)
        if(NOT other STREQUAL name AND NOT seen EQUAL -1)
            list(APPEND failures "${case}: ${other} refused too:\n${output}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect_refusal(backend-loopback-http ZIRV_BACKEND_URL "http://127.0.0.1:8780"
               -DZIRV_BACKEND_URL=http://127.0.0.1:8780)
expect_refusal(backend-upper-case-http ZIRV_BACKEND_URL "HTTP://backend.zirv.example"
               -DZIRV_BACKEND_URL=HTTP://backend.zirv.example)
expect_refusal(backend-no-host ZIRV_BACKEND_URL "https:///api" -DZIRV_BACKEND_URL=https:///api)
# The built-in backend address (https) passes; the storage address is checked too.
expect_refusal(storage-http ZIRV_B2_AUTH_URL "http://api.backblazeb2.com"
               -DZIRV_B2_AUTH_URL=http://api.backblazeb2.com)

# A cache of an earlier build: the plain-http default of that time is
# replaced, and a plain-http storage address given now is still refused.
set(case earlier-cache)
file(REMOVE_RECURSE "${SCRATCH}/${case}")
file(WRITE "${SCRATCH}/${case}/CMakeCache.txt"
     "ZIRV_BUILD_NUMBER:STRING=1\nZIRV_BACKEND_URL:STRING=http://127.0.0.1:8780\n")
configure(${case} code output -DZIRV_B2_AUTH_URL=http://127.0.0.1:8781)
string(REPLACE "\n" " " flat "${output}")
string(REGEX REPLACE " +" " " flat "${flat}")
string(FIND "${flat}" "the earlier default http://127.0.0.1:8780 is replaced by https://backend.zirv.example" replaced)
string(FIND "${flat}" "ZIRV_B2_AUTH_URL is \"http://127.0.0.1:8781\", but" refused)
string(FIND "${flat}" "ZIRV_BACKEND_URL is \"" backendRefused)
if(code EQUAL 0 OR replaced EQUAL -1 OR refused EQUAL -1 OR NOT backendRefused EQUAL -1)
    list(APPEND failures "${case}: the earlier default was not replaced, or the storage address not checked:\n${output}")
endif()
file(STRINGS "${SCRATCH}/${case}/CMakeCache.txt" cached REGEX "^ZIRV_BACKEND_URL:")
if(NOT cached STREQUAL "ZIRV_BACKEND_URL:STRING=https://backend.zirv.example")
    list(APPEND failures "${case}: the cache holds ${cached}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every address that is not https was refused")
