# The hardening a Debian package build carries: fortified libc calls, the
# strong stack protector, read-only relocations with immediate binding, and
# position-independent executables (which Debian's GCC and Clang make by
# default, so nothing is added for them). On for the release build types, which
# packages are made from (the fortified calls also need their optimisation);
# off under sanitizers, whose own checks these would blur. KOVA_HARDENING=OFF
# leaves the flags to the packager.
option(KOVA_HARDENING "Build the release build types hardened" ON)

if(KOVA_HARDENING AND NOT KOVA_SANITIZE)
    set(_kova_release $<CONFIG:Release,MinSizeRel>)
    add_compile_options(
        $<${_kova_release}:-U_FORTIFY_SOURCE>
        $<${_kova_release}:-D_FORTIFY_SOURCE=2>
        $<${_kova_release}:-fstack-protector-strong>)
    add_link_options(
        $<${_kova_release}:LINKER:-z,relro>
        $<${_kova_release}:LINKER:-z,now>)
endif()
