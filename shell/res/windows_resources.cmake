# The Windows executable's resources: the application icon in seven sizes, drawn from the site's own
# emblem at build time (rsvg-convert and icotool), and the version record. Also makes it a windowed
# program, so that no console opens with it.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(icon_sizes 16 24 32 48 64 128 256)
set(icon_folder ${CMAKE_CURRENT_BINARY_DIR}/res)
set(TORVANE_ICON_FILE ${icon_folder}/torvane.ico)
set(icon_pngs)
set(icon_arguments)
foreach(size IN LISTS icon_sizes)
    set(png ${icon_folder}/icon-${size}.png)
    add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_folder}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
                ${CMAKE_CURRENT_SOURCE_DIR}/../site/icon.svg
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/../site/icon.svg
        VERBATIM)
    list(APPEND icon_pngs ${png})
    # The largest size stays a PNG inside the icon file, as Windows expects; the others become bitmaps.
    if(size EQUAL 256)
        list(APPEND icon_arguments --raw=${png})
    else()
        list(APPEND icon_arguments ${png})
    endif()
endforeach()
add_custom_command(
    OUTPUT ${TORVANE_ICON_FILE}
    COMMAND ${ICOTOOL} --create --output=${TORVANE_ICON_FILE} ${icon_arguments}
    DEPENDS ${icon_pngs}
    COMMENT "Making the application icon from site/icon.svg"
    VERBATIM)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/res/torvane.rc.in ${icon_folder}/torvane.rc @ONLY)
set_source_files_properties(${icon_folder}/torvane.rc PROPERTIES OBJECT_DEPENDS ${TORVANE_ICON_FILE})

foreach(target torvane torvane-update-test)
    if(TARGET ${target})
        target_sources(${target} PRIVATE ${icon_folder}/torvane.rc)
        target_link_options(${target} PRIVATE -mwindows)
    endif()
endforeach()
