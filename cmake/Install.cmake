# What `cmake --install` puts where (the usual prefix layout, /usr/local by
# default): the three programs in bin/, the metadata module zirv2-media in
# lib/zirv2/ (installed by upload/), the desktop entry, the application
# icon (scalable, and PNG copies when Qt's SVG module is there to draw them)
# and the message tables.
include(GNUInstallDirs)

# zirv2cmd is installed by app/cli.
if(TARGET zirv2)
    install(TARGETS zirv2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET zirv2-devserver)
    install(TARGETS zirv2-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/dist/zirv2.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/zirv2.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(ZIRV_ICON_SIZES 16 22 24 32 48 64 128 256)
find_package(Qt6 6.4 QUIET COMPONENTS Svg)
if(TARGET Qt6::Svg)
    add_executable(zirv_render_icon ${PROJECT_SOURCE_DIR}/dist/RenderIcon.cpp)
    target_link_libraries(zirv_render_icon PRIVATE Qt6::Svg Qt6::Gui)
    zirv_target_defaults(zirv_render_icon)
    set(icon_folder ${PROJECT_BINARY_DIR}/dist/icons)
    set(icon_files)
    foreach(size IN LISTS ZIRV_ICON_SIZES)
        list(APPEND icon_files ${icon_folder}/${size}x${size}/apps/zirv2.png)
    endforeach()
    add_custom_command(OUTPUT ${icon_files}
        COMMAND zirv_render_icon ${PROJECT_SOURCE_DIR}/dist/zirv2.svg ${icon_folder} ${ZIRV_ICON_SIZES}
        DEPENDS zirv_render_icon ${PROJECT_SOURCE_DIR}/dist/zirv2.svg
        COMMENT "Drawing the application icon's PNG copies"
        VERBATIM)
    add_custom_target(zirv_icons ALL DEPENDS ${icon_files})
    install(DIRECTORY ${icon_folder}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    set(ZIRV_INSTALLS_PNG_ICONS ON)
else()
    set(ZIRV_INSTALLS_PNG_ICONS OFF)
endif()

# The .qm tables qt6_add_lrelease makes in backend/ from backend/i18n/*.ts.
file(GLOB zirv_translation_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/backend/i18n/*.ts)
set(zirv_translation_tables)
foreach(source IN LISTS zirv_translation_sources)
    get_filename_component(table ${source} NAME_WE)
    list(APPEND zirv_translation_tables ${PROJECT_BINARY_DIR}/backend/${table}.qm)
endforeach()
install(FILES ${zirv_translation_tables} DESTINATION ${CMAKE_INSTALL_DATADIR}/zirv2/translations)

# Installs this build into a scratch prefix and checks what lands there.
if(ZIRV_BUILD_TESTS)
    set(expected bin/zirv2cmd)
    if(TARGET zirv2)
        list(APPEND expected bin/zirv2)
    endif()
    if(TARGET zirv2-devserver)
        list(APPEND expected bin/zirv2-devserver)
    endif()
    if(TARGET zirv2-media)
        list(APPEND expected ${CMAKE_INSTALL_LIBDIR}/zirv2/zirv2-media.so)
    endif()
    list(APPEND expected share/applications/zirv2.desktop share/icons/hicolor/scalable/apps/zirv2.svg)
    if(ZIRV_INSTALLS_PNG_ICONS)
        foreach(size IN LISTS ZIRV_ICON_SIZES)
            list(APPEND expected share/icons/hicolor/${size}x${size}/apps/zirv2.png)
        endforeach()
    endif()
    foreach(table IN LISTS zirv_translation_tables)
        get_filename_component(name ${table} NAME)
        list(APPEND expected share/zirv2/translations/${name})
    endforeach()
    add_test(NAME zirv_install_layout
        COMMAND ${PROJECT_SOURCE_DIR}/dist/check-install ${PROJECT_BINARY_DIR} ${expected})
    set_tests_properties(zirv_install_layout PROPERTIES TIMEOUT 120)
endif()
