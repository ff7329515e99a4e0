# The 64 KB rule, checked after the link: DOSBox lets a near access past FFFFh
# through, a real 386 faults on it, so the layout is checked here instead.
#
#   cmake -DELF=prog.elf -DNAME=PROG.EXE -DNM=nm -DOBJDUMP=objdump -P dos-check-layout.cmake
#
# Code (CS:0000 up) must fit one segment; data, .bss and the stack reserve
# (DS = SS:0000 up to the initial SP) must fit another, with SP below 10000h.
# And the code holds no instruction a 386 lacks: inline asm or a -march flag
# could bring one in, and DOSBox 0.74 hangs on cmov instead of faulting.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NAME}: cannot read the symbols of ${ELF}")
endif()

function(symbol name out)
  if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${NAME}: the link map has no ${name}: not linked by pellum-dos.ld?")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol(__dos_code_bytes code)
symbol(__dos_data_bytes data)
symbol(__bss_start bss_start)
symbol(__bss_end bss_end)
symbol(__stack_bottom stack_bottom)
symbol(__stack_top stack_top)
math(EXPR bss "${bss_end} - ${bss_start}")
math(EXPR stack "${stack_top} - ${stack_bottom}")
math(EXPR code_free "65536 - ${code}")
math(EXPR data_free "65535 - ${stack_top}")

message(STATUS "${NAME}: code ${code} bytes (${code_free} free); data ${data} + bss ${bss}"
               " + stack ${stack} = ${stack_top} bytes (${data_free} free)")
set(errors)
if(code GREATER 65536)
  list(APPEND errors "code is ${code} bytes, more than its 64 KB segment")
endif()
if(stack_top GREATER 65535)
  list(APPEND errors "data + bss + stack is ${stack_top} bytes, more than its 64 KB segment")
endif()
if(bss_start LESS data)
  list(APPEND errors ".bss starts at ${bss_start}, inside the data (which ends at ${data})")
endif()
execute_process(COMMAND ${OBJDUMP} -d -m i8086 -j .text ${ELF} OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[^\t]*\t(cmov|bswap|cmpxchg|xadd|cpuid|rdtsc|ud2)[^\n]*|[^\n]*%[xy]mm[^\n]*|[^\n]*%mm[0-7][^\n]*" newer "${listing}")
if(newer)
  list(GET newer 0 first)
  string(STRIP "${first}" first)
  list(APPEND errors "code after the 386 or a trap, such as: ${first}")
endif()

if(errors)
  list(JOIN errors "; " text)
  message(FATAL_ERROR "${NAME}: ${text}")
endif()
