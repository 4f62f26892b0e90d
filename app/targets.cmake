# The product executable, in the build root so that `make run` starts ./build/kestra.
add_executable(kestra ${CMAKE_SOURCE_DIR}/core/main.cpp)
target_link_libraries(kestra PRIVATE kestra_mainwnd kestra_startup kestra_core Qt5::Widgets Qt5::DBus)
if(TARGET kestra_usbboot)
  target_link_libraries(kestra PRIVATE kestra_usbboot)
endif()
set_target_properties(kestra PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The main window on its upgrade page after one run against the simulated Android board, for the
# screenshot target. Never shipped: it links the tests' fake tools and simulated board.
set(_shot_deps)
if(TARGET kestra_android_fixtures AND TARGET upgrade_testkit)
  add_executable(upgradeshot ${CMAKE_CURRENT_LIST_DIR}/UpgradeShot.cpp)
  target_link_libraries(upgradeshot PRIVATE kestra_mainwnd kestra_startup kestra_core
    kestra_android_fixtures upgrade_testkit Qt5::Widgets)
  # The burn pages it carries serve the simulated USB bus, never the machine's.
  set_target_properties(upgradeshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} KESTRA_SIM_USB ON)
  list(APPEND _shot_deps upgradeshot)
endif()

# Captures a window under Xvfb for the screenshot target (needs the X client library).
pkg_check_modules(XCB IMPORTED_TARGET xcb)
if(XCB_FOUND)
  add_executable(screengrab ${CMAKE_CURRENT_LIST_DIR}/screengrab.cpp)
  target_link_libraries(screengrab PRIVATE Qt5::Gui PkgConfig::XCB)
  set_target_properties(screengrab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_custom_target(screenshot
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/screenshot.sh ${CMAKE_BINARY_DIR}
    DEPENDS kestra screengrab ${_shot_deps}
    USES_TERMINAL)
endif()

# The simulator build: the same program on the simulated USB bus with simulated boards
# (`make demo`). Never shipped; the product binary above links real libusb.
if(TARGET kestra_usbboot_sim AND TARGET simusb)
  add_executable(kestra-sim ${CMAKE_SOURCE_DIR}/core/main.cpp ${CMAKE_CURRENT_LIST_DIR}/SimBoards.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimCommand.cpp ${CMAKE_CURRENT_LIST_DIR}/SimCommand.h)
  target_link_libraries(kestra-sim PRIVATE kestra_mainwnd kestra_startup kestra_core
    kestra_usbboot_sim simusb burnpackage Qt5::Widgets Qt5::DBus)
  set_target_properties(kestra-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} KESTRA_SIM_USB ON)
  # The eMMC page during and after a ten-board burn, under Xvfb (make screenshot).
  add_custom_target(burn-screenshot
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/burn-screenshot.sh ${CMAKE_BINARY_DIR}
    DEPENDS kestra-sim
    USES_TERMINAL)
endif()
