# Fixed values of the build. The two addresses can be overridden at run time
# through ZIRV_BACKEND_URL and ZIRV_B2_AUTH_URL (see app/core/Endpoints.h).
#
# The built-in addresses are https: log-in sends the password to the backend
# and every request an access token, so no build sends them in clear text.
# Plain http is for the reference backend on this machine only, and only as
# an address given at run time (the client refuses plain http to any other
# host).
#
# The B2 key pair is in every binary, where anyone can read it: a deployment
# must give it a key restricted to what the client needs, the capabilities
# listBuckets, listFiles and writeFiles (no readFiles, deleteFiles, shareFiles,
# writeKeys or bucket changes), so that the key cannot read, delete or share
# anybody's files. The reference storage emulator gives the build's key those
# three capabilities only.
set(ZIRV_BUILD_NUMBER "1" CACHE STRING "Build number shown beside the version")
set(zirv_default_backend_url "https://backend.zirv.example")
# A build folder configured before addresses had to be https holds the
# built-in address of that time, the reference backend over plain http, in
# its cache: it gives way to the new default. (Such a cache exists but lacks
# the mark set below; in a new build folder a value given is checked.)
if(EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt" AND NOT DEFINED CACHE{ZIRV_ADDRESSES_CHECKED}
   AND ZIRV_BACKEND_URL STREQUAL "http://127.0.0.1:8780")
    message(STATUS "ZIRV_BACKEND_URL: the earlier default http://127.0.0.1:8780 is replaced by "
                   "${zirv_default_backend_url} (the reference backend is named at run time)")
    set(ZIRV_BACKEND_URL "${zirv_default_backend_url}" CACHE STRING
        "Backend base address (https; a deployment sets its own)" FORCE)
endif()
set(ZIRV_ADDRESSES_CHECKED ON CACHE INTERNAL "The addresses of this cache are checked to be https")
set(ZIRV_BACKEND_URL "${zirv_default_backend_url}" CACHE STRING
    "Backend base address (https; a deployment sets its own)")
set(ZIRV_B2_AUTH_URL "https://api.backblazeb2.com" CACHE STRING "B2 account-authorisation origin (https)")
set(ZIRV_B2_KEY_ID "5e0b1f9c8d4a" CACHE STRING
    "B2 application key id (also the account id); its key must have only listBuckets, listFiles and writeFiles")
set(ZIRV_B2_APPLICATION_KEY "00b7e5d1c9f3a0b6e2d8c4f1a7e3b9d5c0f6a2e8b4" CACHE STRING
    "B2 application key (restricted to listBuckets, listFiles and writeFiles)")
set(ZIRV_APPLICATION_SECRET "kW7#pQ2!vLm9&Xz4@tYb8^Nc3*Hd6(Ej1)Fg5_Rs0+Ua2Mo" CACHE STRING "Shared application secret sent with log-in and account creation")
set(ZIRV_APP_GROUP_ID "group.zirv2.shared" CACHE STRING "Application-group identifier")
set(ZIRV_BUCKET_AUDIO "vedidi2rodar" CACHE STRING "Bucket for audio")
set(ZIRV_BUCKET_VIDEO "vevevo2duver" CACHE STRING "Bucket for video")
set(ZIRV_BUCKET_CHOREOGRAPHY "vezuri2davodorozada" CACHE STRING "Bucket for choreography notes")

# Both addresses: https with a host, nothing else.
foreach(name ZIRV_BACKEND_URL ZIRV_B2_AUTH_URL)
    string(TOLOWER "${${name}}" zirv_address)
    if(NOT zirv_address MATCHES "^https://[^/?#]")
        message(FATAL_ERROR
            "${name} is \"${${name}}\", but a built-in address must be https://HOST[:PORT]: the client sends "
            "passwords and tokens there. Plain http is allowed only for this machine (127.0.0.1, [::1], "
            "localhost), and only given at run time in the environment variable ${name}, as the tests and "
            "tools/run do with the reference backend.")
    endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/app/core/BuildValues.h.in ${CMAKE_BINARY_DIR}/generated/BuildValues.h @ONLY)
