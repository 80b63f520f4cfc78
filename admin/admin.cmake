# The administration program's texts, apart so that every admin window can share them.
add_library(tarnvik_admin_lang STATIC lang_data.cpp)
target_include_directories(tarnvik_admin_lang PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tarnvik_admin_lang PUBLIC tarnvik_common)

# The administration program's windows; main.cpp stays apart so the tests link the rest.
add_library(tarnvik_admin_core STATIC
  add_batch.cpp
  add_employee.cpp
  batch_mngr_screen.cpp
  employ_mngr_screen.cpp
  main_screen.cpp
  register_add_dialog.cpp
  register_remove_dialog.cpp
  register_window.cpp
  registers.cpp
  remove_batch.cpp
  remove_employ.cpp
  settings_dialog.cpp
  themed.cpp
  translation_registry.cpp
)
target_include_directories(tarnvik_admin_core PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tarnvik_admin_core PUBLIC tarnvik_admin_lang tarnvik_common Qt6::Widgets)

add_executable(tarnvik_admin main.cpp)
target_link_libraries(tarnvik_admin PRIVATE tarnvik_admin_core)
