# Start-up steps (single-instance guard, ending leftover tools, keep-awake, application font)
# and the quit signals.
add_library(kestra_startup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Startup.cpp ${CMAKE_CURRENT_LIST_DIR}/Startup.h
  ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.cpp ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.h
)
target_include_directories(kestra_startup PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestra_startup PUBLIC kestra_core Qt5::Core Qt5::Gui Qt5::DBus)

# Every modal dialog runs through one hook, so that tests answer it in place of a person; the
# pages below the main window ask their questions through it too.
add_library(kestra_modalhook STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ModalHook.cpp ${CMAKE_CURRENT_LIST_DIR}/ModalHook.h
)
target_include_directories(kestra_modalhook PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestra_modalhook PUBLIC Qt5::Widgets)

# The main window with its title bar and quit confirmation, over the four pages.
add_library(kestra_mainwnd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWnd.h ${CMAKE_CURRENT_LIST_DIR}/MainWnd.ui
  ${CMAKE_CURRENT_LIST_DIR}/MainWndRules.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWndRules.h
  ${CMAKE_CURRENT_LIST_DIR}/TitleGui.cpp ${CMAKE_CURRENT_LIST_DIR}/TitleGui.h ${CMAKE_CURRENT_LIST_DIR}/TitleGui.ui
  ${CMAKE_CURRENT_LIST_DIR}/ConfirmQuitWnd.cpp ${CMAKE_CURRENT_LIST_DIR}/ConfirmQuitWnd.h
  ${CMAKE_CURRENT_LIST_DIR}/ConfirmQuitWnd.ui
)
# Headers include their generated forms, so users of the library see the generated folder too.
target_include_directories(kestra_mainwnd PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/kestra_mainwnd_autogen/include)
target_link_libraries(kestra_mainwnd PUBLIC kestra_modalhook
  kestra_burnpages kestra_upgradepage kestra_parampages kestra_core Qt5::Widgets)
