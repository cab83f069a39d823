# A small freestanding ELF-64 kernel image for the kernel loader tests, built
# at a fixed base with the C compiler, and the symbol list (nm -S) that the
# toolchain reports for it. Include this file from tests/unit/CMakeLists.txt
# after unit_tests is defined.
set(_elfk_src ${CMAKE_CURRENT_LIST_DIR}/data/elfkernel)
set(_elfk_out ${CMAKE_BINARY_DIR}/tests/unit/elfkernel)
if(NOT CMAKE_NM)
  find_program(CMAKE_NM nm REQUIRED)
endif()
add_custom_command(
  OUTPUT ${_elfk_out}/kernel.elf ${_elfk_out}/kernel.nm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_elfk_out}
  COMMAND ${CMAKE_C_COMPILER} -ffreestanding -nostdlib -static -fno-pie -no-pie -O1
          -fno-asynchronous-unwind-tables -fno-stack-protector
          -Wl,--build-id=none -Wl,-z,noexecstack -Wl,-T,${_elfk_src}/link.ld
          -o ${_elfk_out}/kernel.elf ${_elfk_src}/kernel.c
  COMMAND sh -c "'${CMAKE_NM}' -S --defined-only '${_elfk_out}/kernel.elf' > '${_elfk_out}/kernel.nm'"
  DEPENDS ${_elfk_src}/kernel.c ${_elfk_src}/link.ld
  COMMENT "Building the test kernel image"
  VERBATIM)
add_custom_target(elfkernel DEPENDS ${_elfk_out}/kernel.elf ${_elfk_out}/kernel.nm)
add_dependencies(unit_tests elfkernel kpack)
target_compile_definitions(unit_tests PRIVATE RTHOST_ELFKERNEL_DIR="${_elfk_out}"
                                              RTHOST_KPACK="$<TARGET_FILE:kpack>")
