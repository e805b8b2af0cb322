# All third-party packages are found here and nowhere else.
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(TBB REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs calib3d)
find_package(Ceres REQUIRED)
find_package(jsoncpp REQUIRED)
find_package(nanoflann REQUIRED)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
add_library(kelvo::cryptopp ALIAS PkgConfig::CRYPTOPP)

pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
add_library(kelvo::uuid ALIAS PkgConfig::UUID)

pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
add_library(kelvo::tiff ALIAS PkgConfig::LIBTIFF)

pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)
add_library(kelvo::polyclipping ALIAS PkgConfig::POLYCLIPPING)

# The polygon cross-check of the tests (GEOS C API).
pkg_check_modules(GEOS REQUIRED IMPORTED_TARGET geos)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(kelvo::zip ALIAS PkgConfig::LIBZIP)

if(TARGET JsonCpp::JsonCpp)
  add_library(kelvo::jsoncpp ALIAS JsonCpp::JsonCpp)
else()
  add_library(kelvo::jsoncpp ALIAS jsoncpp_lib)
endif()

add_library(kelvo::opencv INTERFACE IMPORTED)
target_link_libraries(kelvo::opencv INTERFACE ${OpenCV_LIBS})
target_include_directories(kelvo::opencv INTERFACE ${OpenCV_INCLUDE_DIRS})

if(KELVO_BENCH)
  find_package(benchmark REQUIRED)
endif()
