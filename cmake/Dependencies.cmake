# Every library the program, its tests and benchmarks use, as imported targets
# (the test and benchmark frameworks only with OSTRELA_TESTS).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
if(OSTRELA_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(Boost 1.74 REQUIRED COMPONENTS regex)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(AIRSPY REQUIRED IMPORTED_TARGET libairspy)
pkg_check_modules(AIRSPYHF REQUIRED IMPORTED_TARGET libairspyhf)
pkg_check_modules(SOAPYSDR REQUIRED IMPORTED_TARGET SoapySDR)

# Libraries the program opens at run time (base/shared_library.h) and never
# links: their headers and compile flags only.
foreach(lib IN ITEMS CURL::libcurl PkgConfig::LIBSECRET)
  string(REGEX REPLACE "^.*::" "" name ${lib})
  string(TOLOWER ${name} name)
  add_library(ostrela_${name}_headers INTERFACE)
  target_include_directories(ostrela_${name}_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(ostrela_${name}_headers INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
endforeach()

# RapidJSON is header-only; Debian ships its headers without a usable target.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(ostrela_rapidjson INTERFACE)
target_include_directories(ostrela_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

# Boost.Stacktrace with addresses resolved through libbacktrace-free basic mode
add_library(ostrela_stacktrace INTERFACE)
target_compile_definitions(ostrela_stacktrace INTERFACE BOOST_STACKTRACE_USE_ADDR2LINE)
target_link_libraries(ostrela_stacktrace INTERFACE Boost::boost ${CMAKE_DL_LIBS})
