# ostrela_add_soapy_module(<name> <objects target> <sources>... [LIBS <targets>...]):
# the SoapySDR module lib<name>.so in resources/soapy_modules, from an object
# library (which the tests link as well, with fakes in place of LIBS) and the
# module's registration sources, linked against the receiver's libraries.
# Plug-ins are C++17 and export nothing but what SoapySDR finds by itself.
set(OSTRELA_SOAPY_MODULES_DIR ${OSTRELA_RESOURCES_DIR}/soapy_modules)
# What the plug-ins share (SampleRing.hpp) lies beside this file.
set(OSTRELA_DRIVERS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(ostrela_add_soapy_module name objects)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${objects} ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "lib" CXX_STANDARD 17
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OSTRELA_SOAPY_MODULES_DIR})
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(${name} ostrela_resources)
  set_property(GLOBAL APPEND PROPERTY OSTRELA_SOAPY_MODULES ${name})
endfunction()
# ostrela_add_driver_objects(<target> <sources>... [HEADERS_OF <targets>...]):
# the driver's code as an object library, C++17, position independent,
# compiled against the headers of the receiver's libraries.
# Sources are kept as absolute paths, so the tests can build them again.
function(ostrela_add_driver_objects target)
  cmake_parse_arguments(ARG "" "" "HEADERS_OF" ${ARGN})
  set(sources)
  foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${OSTRELA_DRIVERS_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::SOAPYSDR Threads::Threads)
  foreach(lib IN LISTS ARG_HEADERS_OF)
    target_include_directories(${target} SYSTEM PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()
