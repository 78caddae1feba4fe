# HARBROOK_HARDENING: compile and link everything with the flags dpkg-buildflags gives a Debian package
# built with DEB_BUILD_MAINT_OPTIONS=hardening=+all, so that the .deb made from this build passes lintian's and
# hardening-check's checks (fortify, stack protector, relro, bind-now, PIE).
string(TOUPPER "${CMAKE_BUILD_TYPE}" _harbrook_build_type)
set(_harbrook_hardening_default OFF)
if(NOT HARBROOK_SANITIZE AND _harbrook_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
  set(_harbrook_hardening_default ON)
endif()
option(HARBROOK_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)"
       ${_harbrook_hardening_default})

if(HARBROOK_HARDENING)
  if(HARBROOK_SANITIZE)
    message(FATAL_ERROR "HARBROOK_HARDENING and HARBROOK_SANITIZE do not go together: _FORTIFY_SOURCE's checked "
                        "libc calls bypass the sanitizers' own checks")
  endif()
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  # fixfilepath and fixdebugpath would write this checkout's folder into the flags: the build tree and ccache would then
  # differ from one checkout to the next for no gain here.
  set(_harbrook_maint_options "hardening=+all reproducible=-fixfilepath,-fixdebugpath")
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${_harbrook_maint_options} ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE _harbrook_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_harbrook_flags UNIX_COMMAND "${_harbrook_flags}")
    # The build type chooses optimisation and debugging data; dpkg-buildflags' -O2 -g would only repeat it.
    list(FILTER _harbrook_flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?)$")
    set(HARBROOK_HARDENING_${kind} ${_harbrook_flags})
  endforeach()
  add_compile_options(${HARBROOK_HARDENING_CPPFLAGS} ${HARBROOK_HARDENING_CXXFLAGS})
  add_link_options(${HARBROOK_HARDENING_LDFLAGS})
  # Position-independent programs (-fPIE and -pie), whatever the compiler's default.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Hardening: ${HARBROOK_HARDENING_CPPFLAGS} ${HARBROOK_HARDENING_CXXFLAGS} ${HARBROOK_HARDENING_LDFLAGS}")
endif()
