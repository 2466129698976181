# Draws the download page's address as a QR code: 296 x 296 pixels, 1-bit greyscale PNG.
# Inputs (-D): ADDRESS, OUTPUT, QRENCODE, CONVERT (ImageMagick).
cmake_minimum_required(VERSION 3.25)

set(size 296)
get_filename_component(work_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${work_dir}")
set(palette "${work_dir}/qr-palette.png")

function(png_width path out_var)
    file(READ "${path}" header LIMIT 20 HEX)
    string(SUBSTRING "${header}" 32 8 width_hex)
    math(EXPR width "0x${width_hex}")
    set(${out_var} ${width} PARENT_SCOPE)
endfunction()

# Version 3 with a 4-module margin at 8 pixels a module is exactly 296 pixels; a longer address that
# does not fit version 3 at level M is tried at level L, and only beyond that is the code scaled.
if(ADDRESS STREQUAL "")
    # A build without a download host has no page to point at: a blank square.
    execute_process(COMMAND "${CONVERT}" -size ${size}x${size} xc:white -type bilevel -define png:color-type=0
                            -define png:bit-depth=1 -strip "${OUTPUT}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "convert failed")
    endif()
    return()
endif()

set(drawn FALSE)
foreach(level M L)
    execute_process(COMMAND "${QRENCODE}" -v 3 -s 8 -m 4 -l ${level} -o "${palette}" "${ADDRESS}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "qrencode failed for ${ADDRESS}")
    endif()
    png_width("${palette}" width)
    if(width EQUAL size)
        set(drawn TRUE)
        break()
    endif()
endforeach()
set(scale_args "")
if(NOT drawn)
    set(scale_args -filter point -resize ${size}x${size}!)
endif()

# qrencode writes a palette image; the overlay carries plain 1-bit greyscale.
execute_process(COMMAND "${CONVERT}" "${palette}" ${scale_args} -type bilevel -define png:color-type=0
                        -define png:bit-depth=1 -strip "${OUTPUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "convert failed for ${palette}")
endif()
png_width("${OUTPUT}" width)
if(NOT width EQUAL size)
    message(FATAL_ERROR "QR image is ${width} pixels wide, not ${size}")
endif()
