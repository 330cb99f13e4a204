# Helpers shared by every folder's CMakeLists.

set(PONDERLY_WARNINGS -Wall -Wextra)

# ponderly_library(<target> [DEPS <targets...>])
# One static library per source folder; sources are the folder's *.cpp/*.h
# (recursively, except subfolders with a CMakeLists.txt of their own, which
# are libraries themselves), so adding a file needs no CMake edit.
# DEPS are what the sources include.
function(ponderly_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE nested LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file IN LISTS nested)
    get_filename_component(folder "${file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  ponderly_register_library(${target} SOURCES ${sources})
  set(headers ${sources})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    # A folder with headers only (or none yet) still offers its dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  list(FILTER headers INCLUDE REGEX "\\.h$")
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PONDERLY_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# ponderly_register_library(<target> SOURCES <files...>)
# Records a library of src/ for ponderly_check_library_graph: the folder of
# the CMakeLists.txt that calls it names it in #include lines ("Speech/…");
# a library of the top of src/ is named by its headers ("AppState.h"). What
# it links is read from the target itself when the check runs.
function(ponderly_register_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PONDERLY_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY PONDERLY_SOURCES_${target} ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder AND NOT folder MATCHES "^\\.\\.")
    string(REPLACE "/" "_" key "${folder}")
    set_property(GLOBAL PROPERTY PONDERLY_FOLDER_${key} ${target})
    # A folder under Platform/ holds one implementation of its interfaces.
    if(folder MATCHES "^Platform/")
      set_property(GLOBAL APPEND PROPERTY PONDERLY_IMPLEMENTATIONS ${target})
    endif()
  else()
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(name "${source}" NAME_WE)
      set_property(GLOBAL PROPERTY PONDERLY_HEADER_${name} ${target})
    endforeach()
  endif()
endfunction()

# The library a link entry names: a generator expression's value (the part
# after its first colon outside nested expressions, "$<LINK_ONLY:x>" or
# "$<$<CONFIG:…>:x>"), an alias's real target. Empty for an expression
# without one.
function(_ponderly_linked_name entry out)
  while(entry MATCHES "^\\$<(.*)>$")
    set(inner "${CMAKE_MATCH_1}")
    string(LENGTH "${inner}" length)
    set(depth 0)
    set(index 0)
    set(value)
    while(index LESS length)
      string(SUBSTRING "${inner}" ${index} 2 pair)
      string(SUBSTRING "${inner}" ${index} 1 char)
      math(EXPR index "${index} + 1")
      if(pair STREQUAL "$<")
        math(EXPR depth "${depth} + 1")
        math(EXPR index "${index} + 1")
      elseif(char STREQUAL ">")
        math(EXPR depth "${depth} - 1")
      elseif(char STREQUAL ":" AND depth EQUAL 0)
        string(SUBSTRING "${inner}" ${index} -1 value)
        break()
      endif()
    endwhile()
    set(entry "${value}")
  endwhile()
  if(entry AND TARGET "${entry}")
    get_target_property(aliased "${entry}" ALIASED_TARGET)
    if(aliased)
      set(entry ${aliased})
    endif()
  endif()
  set(${out} "${entry}" PARENT_SCOPE)
endfunction()

# What `target` links itself, whoever linked it (ponderly_library or a plain
# target_link_libraries anywhere): its LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES. Read once per target.
function(_ponderly_links target out)
  get_property(known GLOBAL PROPERTY PONDERLY_LINKS_${target} SET)
  if(NOT known)
    set(links)
    if(TARGET "${target}")
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(entries "${target}" ${property})
        if(NOT entries)
          continue()
        endif()
        foreach(entry IN LISTS entries)
          # "::@(…)" and "::@" mark the folder a target_link_libraries came from.
          if(entry MATCHES "^::@")
            continue()
          endif()
          _ponderly_linked_name("${entry}" name)
          if(name)
            list(APPEND links "${name}")
          endif()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES links)
    endif()
    set_property(GLOBAL PROPERTY PONDERLY_LINKS_${target} "${links}")
  endif()
  get_property(links GLOBAL PROPERTY PONDERLY_LINKS_${target})
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# ponderly_check_library_graph([WIDGETS <targets...>] [COMPOSITION <targets...>])
# The graph of src/'s libraries stays as the layout says: each library links
# exactly the libraries whose headers it includes, no library links itself
# back through others, only the windows (WIDGETS) reach Qt Widgets, and a
# platform implementation (a library of a folder under src/Platform/) is
# linked only by the COMPOSITION, which chooses them, and by other
# implementations. The graph is the targets' own links, read once every
# CMakeLists.txt of the project has run; the configure fails otherwise.
function(ponderly_check_library_graph)
  cmake_parse_arguments(ARG "" "" "WIDGETS;COMPOSITION" ${ARGN})
  # A deferred call's arguments are read when it runs: they wait in properties.
  set_property(GLOBAL PROPERTY PONDERLY_WIDGETS ${ARG_WIDGETS})
  set_property(GLOBAL PROPERTY PONDERLY_COMPOSITION ${ARG_COMPOSITION})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _ponderly_check_library_graph_now)
endfunction()

function(_ponderly_check_library_graph_now)
  get_property(windows GLOBAL PROPERTY PONDERLY_WIDGETS)
  get_property(composition GLOBAL PROPERTY PONDERLY_COMPOSITION)
  get_property(implementations GLOBAL PROPERTY PONDERLY_IMPLEMENTATIONS)
  get_property(libraries GLOBAL PROPERTY PONDERLY_LIBRARIES)
  set(problems)
  foreach(library IN LISTS libraries)
    get_property(sources GLOBAL PROPERTY PONDERLY_SOURCES_${library})
    set(included)
    foreach(source IN LISTS sources)
      # Quotes or angle brackets: both find a header of src/.
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z0-9]+[/.]")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]" "" path "${line}")
        set(owner)
        if(path MATCHES "^([A-Za-z]+)\\.h[\">]")
          get_property(owner GLOBAL PROPERTY PONDERLY_HEADER_${CMAKE_MATCH_1})
        elseif(path MATCHES "^([A-Za-z0-9]+)/(([A-Za-z0-9]+)/)?")
          if(CMAKE_MATCH_3)
            get_property(owner GLOBAL PROPERTY PONDERLY_FOLDER_${CMAKE_MATCH_1}_${CMAKE_MATCH_3})
          endif()
          if(NOT owner)
            get_property(owner GLOBAL PROPERTY PONDERLY_FOLDER_${CMAKE_MATCH_1})
          endif()
        endif()
        if(owner AND NOT owner STREQUAL library)
          list(APPEND included ${owner})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES included)
    _ponderly_links(${library} links)
    set(linked)
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        list(APPEND linked ${link})
      endif()
    endforeach()
    foreach(owner IN LISTS included)
      if(NOT owner IN_LIST linked)
        list(APPEND problems "${library} includes headers of ${owner} but does not link it")
      endif()
    endforeach()
    foreach(link IN LISTS linked)
      if(NOT link IN_LIST included)
        list(APPEND problems "${library} links ${link} but includes none of its headers")
      endif()
      if(link IN_LIST implementations AND NOT library IN_LIST implementations AND NOT library IN_LIST composition)
        list(APPEND problems "${library} links the platform implementation ${link}, which only the composition may choose")
      endif()
    endforeach()
    # Depth-first through every target reached, the outside ones too:
    # Widgets may come in through another library.
    set(stack ${library})
    set(seen ${library})
    while(stack)
      list(POP_BACK stack current)
      _ponderly_links(${current} links)
      foreach(link IN LISTS links)
        if(link STREQUAL library)
          list(APPEND problems "${library} depends on itself through ${current}")
        elseif(link MATCHES "^Qt6?::Widgets$" AND NOT library IN_LIST windows)
          set(through)
          if(NOT current STREQUAL library)
            set(through " through ${current}")
          endif()
          list(APPEND problems "${library} links Qt Widgets${through}, which only the windows may")
        endif()
        if(NOT link IN_LIST seen)
          list(APPEND seen ${link})
          list(APPEND stack ${link})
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
#                [RESOURCE_LOCK <name>] [RUN_SERIAL] [TIMEOUT <seconds>])
# One test executable per test folder, every case registered with ctest
# under the folder's label (ctest -L <label>). Cases that share a
# RESOURCE_LOCK never run at the same time under ctest --parallel; RUN_SERIAL
# cases run with nothing else beside them. TIMEOUT (300 s unless given) is
# only a backstop: it must lie above the sum of a case's own waits, so that
# the case's own check, with what it saw, tells why it failed.
function(ponderly_tests label folder)
  cmake_parse_arguments(ARG "RUN_SERIAL" "RESOURCE_LOCK;TIMEOUT" "DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  # Each property only when given: an empty value would be dropped from the
  # list and swallow the property after it.
  set(properties LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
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
