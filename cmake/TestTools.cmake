# Tools that some tests run (node, npm, minisign, python3). Without one, its
# tests cannot be registered: a developer's build warns and goes on, while a
# CI build (PELIMO_REQUIRE_TEST_TOOLS, on when the environment sets CI) stops
# at configure time, so a missing tool never turns into missing tests.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(require_default ON)
else()
  set(require_default OFF)
endif()
option(PELIMO_REQUIRE_TEST_TOOLS "Fail the configure step when a tool that tests need is missing" ${require_default})

# pelimo_find_test_tool(VAR PROGRAM WHAT): finds PROGRAM into VAR; WHAT names
# the tests that need it.
function(pelimo_find_test_tool var program what)
  find_program(${var} ${program})
  if(NOT ${var})
    if(PELIMO_REQUIRE_TEST_TOOLS)
      message(FATAL_ERROR "${program} is missing, and ${what} need it (scripts/install-deps.sh installs it)")
    endif()
    message(WARNING "${program} is missing: ${what} are not registered")
  endif()
endfunction()
