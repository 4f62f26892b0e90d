# The USB-boot service, built twice from the same sources: on real libusb for the product, and
# on the simulated USB bus (tests/support/simusb) for tests, benchmarks and the simulator build.
set(KESTRA_USBBOOT_SERVICE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootBurn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootBurn.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootBurnPriv.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootBurnXfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootBurnTelnet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileRequest.h
  ${CMAKE_CURRENT_LIST_DIR}/TelnetReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TelnetReader.h
)

add_library(kestra_usbboot STATIC ${KESTRA_USBBOOT_SERVICE_SOURCES})
target_include_directories(kestra_usbboot PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestra_usbboot PUBLIC kestra_core PkgConfig::LIBUSB Threads::Threads)

# Same code, same libusb calls; the symbols come from the simulated bus.
add_library(kestra_usbboot_sim STATIC ${KESTRA_USBBOOT_SERVICE_SOURCES})
target_include_directories(kestra_usbboot_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${LIBUSB_INCLUDE_DIRS})
target_link_libraries(kestra_usbboot_sim PUBLIC kestra_core simusb Threads::Threads)
