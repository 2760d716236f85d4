# Every target of ours goes through zirv_target_defaults so that warnings and
# sanitizers are applied alike.
function(zirv_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # In a unity build each source is included into a bigger one, and GCC
    # then takes its anonymous-namespace types used by a test fixture or a
    # member for types of a header.
    if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(ZIRV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(ZIRV_SANITIZE)
    add_compile_options(-fsanitize=${ZIRV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${ZIRV_SANITIZE})
endif()
