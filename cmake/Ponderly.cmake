# Helpers shared by every folder's CMakeLists.

set(PONDERLY_WARNINGS -Wall -Wextra)

# ponderly_library(<target> [DEPS <targets...>])
# One static library per source folder; sources are the folder's *.cpp/*.h
# (recursively), so adding a file needs no CMake edit.
function(ponderly_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    # A folder with headers only (or none yet) still offers its dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PONDERLY_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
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
  # Each property only when given: an empty ENVIRONMENT value would be
  # dropped from the list and swallow the property after it.
  set(properties LABELS ${label} TIMEOUT 300)
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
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
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
