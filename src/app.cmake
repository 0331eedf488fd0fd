# The application executable, build/kestrune-console, with the front end embedded.
# The front end is rebuilt (npm run build in ui/) only when a file of ui/ changed, and the asset table is
# regenerated only when the build output changed, so a C++ edit never waits for either.
set(kc_generated ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${kc_generated})
find_program(KC_NODE node REQUIRED)

set(kc_ui_dir ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${kc_ui_dir}/package.json)
  set(kc_ui_sources)
  file(GLOB kc_ui_top CONFIGURE_DEPENDS LIST_DIRECTORIES true ${kc_ui_dir}/*)
  foreach(entry ${kc_ui_top})
    get_filename_component(entry_name ${entry} NAME)
    if(entry_name MATCHES "^(node_modules|dist|coverage|test-results|playwright-report|\\..*)$")
      continue()
    endif()
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${entry}/*)
      list(APPEND kc_ui_sources ${found})
    else()
      list(APPEND kc_ui_sources ${entry})
    endif()
  endforeach()
  set(kc_ui_dist ${kc_ui_dir}/dist)
  set(kc_ui_stamp ${kc_generated}/ui-build.stamp)
  add_custom_command(OUTPUT ${kc_ui_stamp}
    COMMAND sh -c "test -d node_modules || { echo 'ui/node_modules is missing: run scripts/install-deps' >&2; exit 1; }"
    COMMAND npm run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${kc_ui_stamp}
    DEPENDS ${kc_ui_sources}
    WORKING_DIRECTORY ${kc_ui_dir}
    COMMENT "Building the front end (ui/)"
    VERBATIM)
  set(kc_ui_deps ${kc_ui_stamp})
else()
  # No front end in this tree yet: a small page stands in for it.
  set(kc_ui_dist ${CMAKE_SOURCE_DIR}/tests/shell/fixture/dist)
  file(GLOB_RECURSE kc_ui_deps CONFIGURE_DEPENDS ${kc_ui_dist}/*)
endif()

add_custom_command(OUTPUT ${kc_generated}/ui_assets.S ${kc_generated}/ui_assets.cpp
  COMMAND ${KC_NODE} ${CMAKE_SOURCE_DIR}/scripts/embed-assets ${kc_ui_dist} ${kc_generated}/ui_assets
          kc::shell::embedded_assets
  DEPENDS ${kc_ui_deps} ${CMAKE_SOURCE_DIR}/scripts/embed-assets
  COMMENT "Embedding the front end"
  VERBATIM)
add_library(kc_ui_assets STATIC ${kc_generated}/ui_assets.S ${kc_generated}/ui_assets.cpp)
target_link_libraries(kc_ui_assets PUBLIC kc_shell_core)

add_library(kc_app STATIC ${CMAKE_SOURCE_DIR}/src/app/run/run.cpp)
target_link_libraries(kc_app PUBLIC kc_app_core kc_shell kc_ui_assets)

add_executable(kestrune-console ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kestrune-console PRIVATE kc_app)
set_target_properties(kestrune-console PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
