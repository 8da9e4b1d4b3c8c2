# What `cmake --install` puts in place for driver authors:
#   <libdir>/libtalvort.x64.6.so           the library drivers link
#   <libdir>/libtalvort-compat.x64.6.so    its compat library, beside it
#   <libdir>/talvort/Morvex.dll            the interface library cores are built against
#   <includedir>/talvort/                  talvort.h, odbc_macros.h, odbc_functions.def
install(TARGETS talvort
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET talvort_compat)
  install(TARGETS talvort_compat
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET morvex)
  install(FILES ${PROJECT_BINARY_DIR}/managed/Morvex.dll DESTINATION ${CMAKE_INSTALL_LIBDIR}/talvort)
endif()
install(FILES
          ${PROJECT_SOURCE_DIR}/include/talvort/talvort.h
          ${PROJECT_SOURCE_DIR}/include/talvort/odbc_macros.h
          ${PROJECT_SOURCE_DIR}/include/talvort/odbc_functions.def
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvort)
