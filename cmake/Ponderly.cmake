# Helpers shared by every folder's CMakeLists.

set(PONDERLY_WARNINGS -Wall -Wextra)

# ponderly_library(<target> [DEPS <targets...>] [PROVIDERS <targets...>])
# One static library per source folder; sources are the folder's *.cpp/*.h
# (recursively, except subfolders with a CMakeLists.txt of their own, which
# are libraries themselves), so adding a file needs no CMake edit.
# DEPS are what the sources include; PROVIDERS are libraries that define an
# interface's system implementation (a `system()` or `current()` declared in
# an included header), linked without being included.
function(ponderly_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PROVIDERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE nested LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file IN LISTS nested)
    get_filename_component(folder "${file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  ponderly_register_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS} PROVIDERS ${ARG_PROVIDERS})
  set(headers ${sources})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    # A folder with headers only (or none yet) still offers its dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PROVIDERS})
    return()
  endif()
  list(FILTER headers INCLUDE REGEX "\\.h$")
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PONDERLY_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_PROVIDERS})
endfunction()

# ponderly_register_library(<target> SOURCES <files...> [DEPS ...] [PROVIDERS ...])
# Records a library of src/ for ponderly_check_library_graph: the folder of
# the CMakeLists.txt that calls it names it in #include lines ("Speech/…");
# a library of the top of src/ is named by its headers ("AppState.h").
function(ponderly_register_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROVIDERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PONDERLY_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY PONDERLY_SOURCES_${target} ${ARG_SOURCES})
  set_property(GLOBAL PROPERTY PONDERLY_DEPS_${target} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY PONDERLY_PROVIDERS_${target} ${ARG_PROVIDERS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder AND NOT folder MATCHES "^\\.\\.")
    string(REPLACE "/" "_" key "${folder}")
    set_property(GLOBAL PROPERTY PONDERLY_FOLDER_${key} ${target})
  else()
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(name "${source}" NAME_WE)
      set_property(GLOBAL PROPERTY PONDERLY_HEADER_${name} ${target})
    endforeach()
  endif()
endfunction()

# The graph of src/'s libraries stays as the layout says: each library links
# exactly the libraries whose headers it includes (plus its PROVIDERS), no
# library links itself back through others, and only the windows link Qt
# Widgets. Fails the configure otherwise.
function(ponderly_check_library_graph)
  cmake_parse_arguments(ARG "" "" "WIDGETS" ${ARGN})
  get_property(libraries GLOBAL PROPERTY PONDERLY_LIBRARIES)
  set(problems)
  foreach(library IN LISTS libraries)
    get_property(sources GLOBAL PROPERTY PONDERLY_SOURCES_${library})
    get_property(deps GLOBAL PROPERTY PONDERLY_DEPS_${library})
    set(included)
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" lines REGEX "^#include \"[A-Za-z0-9]+[/.]")
      foreach(line IN LISTS lines)
        set(owner)
        if(line MATCHES "^#include \"([A-Za-z]+)\\.h\"")
          get_property(owner GLOBAL PROPERTY PONDERLY_HEADER_${CMAKE_MATCH_1})
          if(owner AND NOT owner STREQUAL library)
            list(APPEND included ${owner})
          endif()
          continue()
        endif()
        string(REGEX MATCH "^#include \"([A-Za-z0-9]+)/(([A-Za-z0-9]+)/)?" _ "${line}")
        if(CMAKE_MATCH_3)
          get_property(owner GLOBAL PROPERTY PONDERLY_FOLDER_${CMAKE_MATCH_1}_${CMAKE_MATCH_3})
        endif()
        if(NOT owner)
          get_property(owner GLOBAL PROPERTY PONDERLY_FOLDER_${CMAKE_MATCH_1})
        endif()
        if(owner AND NOT owner STREQUAL library)
          list(APPEND included ${owner})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES included)
    set(linked)
    foreach(dep IN LISTS deps)
      if(dep IN_LIST libraries)
        list(APPEND linked ${dep})
      elseif(dep STREQUAL "Qt6::Widgets" AND NOT library IN_LIST ARG_WIDGETS)
        list(APPEND problems "${library} links Qt Widgets, which only the windows may")
      endif()
    endforeach()
    foreach(owner IN LISTS included)
      if(NOT owner IN_LIST linked)
        list(APPEND problems "${library} includes headers of ${owner} but does not link it")
      endif()
    endforeach()
    foreach(dep IN LISTS linked)
      if(NOT dep IN_LIST included)
        list(APPEND problems "${library} links ${dep} but includes none of its headers")
      endif()
    endforeach()
  endforeach()
  # Depth-first search for a library reached again from itself.
  foreach(library IN LISTS libraries)
    set(stack ${library})
    set(seen)
    while(stack)
      list(POP_BACK stack current)
      get_property(deps GLOBAL PROPERTY PONDERLY_DEPS_${current})
      get_property(providers GLOBAL PROPERTY PONDERLY_PROVIDERS_${current})
      foreach(dep IN LISTS deps providers)
        if(dep STREQUAL library)
          list(APPEND problems "${library} depends on itself through ${current}")
        elseif(dep IN_LIST libraries AND NOT dep IN_LIST seen)
          list(APPEND seen ${dep})
          list(APPEND stack ${dep})
        endif()
      endforeach()
    endwhile()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The library graph has faults:\n  ${text}")
  endif()
endfunction()

# ponderly_tests(<label> <folder> [DEPS <targets...>] [ENVIRONMENT <VAR=value...>]
#                [RESOURCE_LOCK <name>] [RUN_SERIAL])
# One test executable per test folder, every case registered with ctest
# under the folder's label (ctest -L <label>). Cases that share a
# RESOURCE_LOCK never run at the same time under ctest --parallel; RUN_SERIAL
# cases run with nothing else beside them.
function(ponderly_tests label folder)
  cmake_parse_arguments(ARG "RUN_SERIAL" "RESOURCE_LOCK" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  # Each property only when given: an empty value would be dropped from the
  # list and swallow the property after it.
  set(properties LABELS ${label} TIMEOUT 300)
  list(LENGTH ARG_ENVIRONMENT variables)
  if(variables EQUAL 1)
    list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  set(target ${label}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${PONDERLY_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support)
  target_compile_definitions(${target} PRIVATE
    PONDERLY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PONDERLY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Several variables go in front of the command (and so also reach the
  # listing of the cases): as a test property only the first would survive
  # the discovered cases' registration.
  if(variables GREATER 1)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ARG_ENVIRONMENT})
    # The listing gets them too, and must still work without a display, as
    # a plain `ctest -N` runs it.
    add_test(NAME ${label}.ListsItsCasesWithoutADisplay
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${ARG_ENVIRONMENT}
              $<TARGET_FILE:${target}> --gtest_list_tests)
    # A suite's name, then its first case indented under it.
    set_tests_properties(${label}.ListsItsCasesWithoutADisplay PROPERTIES
      LABELS ${label} PASS_REGULAR_EXPRESSION "[A-Za-z0-9_/]+\\.\n  [A-Za-z0-9_/]")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
