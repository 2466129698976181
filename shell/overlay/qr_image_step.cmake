# The QR image of the download page, drawn at build time from the configured address.
find_program(TORVANE_QRENCODE qrencode REQUIRED)
# Debian's ImageMagick by its own name first, ahead of any other "convert" on the search path.
find_program(TORVANE_CONVERT NAMES convert-im6.q16 convert REQUIRED)
set(TORVANE_QR_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/embed/qr.png)
add_custom_command(
    OUTPUT ${TORVANE_QR_IMAGE}
    COMMAND ${CMAKE_COMMAND} -DADDRESS=${TORVANE_PAGE_URL} -DOUTPUT=${TORVANE_QR_IMAGE}
            -DQRENCODE=${TORVANE_QRENCODE} -DCONVERT=${TORVANE_CONVERT}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/overlay/qr_image.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/overlay/qr_image.cmake ${CMAKE_CURRENT_BINARY_DIR}/embed/config-template.json
    COMMENT "Drawing the download page's QR code"
    VERBATIM)
