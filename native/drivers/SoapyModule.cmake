# ostrela_add_soapy_module(<name> <objects target>): the SoapySDR module
# lib<name>.so in resources/soapy_modules, from an object library (which the
# tests link as well) and the module's registration sources.
# Plug-ins are C++17 and export nothing but what SoapySDR finds by itself.
set(OSTRELA_SOAPY_MODULES_DIR ${OSTRELA_RESOURCES_DIR}/soapy_modules)
function(ostrela_add_soapy_module name objects)
  add_library(${name} MODULE ${ARGN} $<TARGET_OBJECTS:${objects}>)
  target_link_libraries(${name} PRIVATE ${objects})
  set_target_properties(${name} PROPERTIES PREFIX "lib" CXX_STANDARD 17
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OSTRELA_SOAPY_MODULES_DIR})
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(${name} ostrela_resources)
endfunction()
# ostrela_add_driver_objects(<target> <sources>...): the driver's code as an
# object library, C++17, position independent.
function(ostrela_add_driver_objects target)
  add_library(${target} OBJECT ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::SOAPYSDR Threads::Threads)
endfunction()
