# U-Boot client of a board in USB boot mode: console rules, list files and erase lists,
# per-board logs, the row widget and its detail-log window.
add_library(kestra_usbclient STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleRules.cpp ${CMAKE_CURRENT_LIST_DIR}/ConsoleRules.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageLists.cpp ${CMAKE_CURRENT_LIST_DIR}/ImageLists.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLog.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLog.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.ui
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClient.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbBootClient.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClient.ui
)
target_include_directories(kestra_usbclient PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestra_usbclient PUBLIC kestra_core Qt5::Core Qt5::Network Qt5::Widgets)
