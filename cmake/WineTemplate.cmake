# Under Wine each test program runs in a prefix of its own. Booting a prefix
# takes 15 to 25 s, so CTest boots one template before the test programs and
# removes it after them; scripts/wine-prefix gives each program a full copy
# of it. A test program run by hand without the template boots its own.
set(MORBANE_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
add_test(NAME wine_template COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-template ${MORBANE_WINE_TEMPLATE})
set_tests_properties(wine_template PROPERTIES FIXTURES_SETUP wine_template TIMEOUT 600)
add_test(NAME wine_template_removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${MORBANE_WINE_TEMPLATE})
set_tests_properties(wine_template_removed PROPERTIES FIXTURES_CLEANUP wine_template)

# morbane_wine_test(<test>): <test> makes its prefixes from the template.
function(morbane_wine_test name)
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_template)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT MORBANE_WINE_TEMPLATE=${MORBANE_WINE_TEMPLATE})
endfunction()
