# What `cmake --install` and the Debian package put where (GNUInstallDirs layout):
#   bin/                        tarvelo, tarvelo-sim, tarvelo-config
#   lib/tarvelo/python/         the program's own Python modules (the speech plug-in's
#                               PocketSphinx binding), found by the embedded interpreter
#   share/tarvelo/example/      the example working directory, copied by tarvelo-config --init,
#                               with the gesture plug-in's hand models (gesture/hand-models/)
#   share/tarvelo/scripts/      the demo media's recipe (make-demo-media and its modules)
#   share/man/man1/             the manual pages
#   share/doc/tarvelo/          copyright and changelog
install(TARGETS tarvelo tarvelo-sim tarvelo-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Not the multiarch library folder: the interpreter looks beside bin/ (plugins/interpreter.cpp),
# as the build tree has it.
install(TARGETS pocketsphinx_binding LIBRARY DESTINATION lib/tarvelo/python)
# The example working directory as it stands, less what runs and enrolments leave in it: its
# settings name the enrolled owner's files beside the plug-ins, where enrol.py writes them.
install(DIRECTORY example/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo/example
  USE_SOURCE_PERMISSIONS
  PATTERN result EXCLUDE
  PATTERN __pycache__ EXCLUDE
  PATTERN capturedImg.jpg EXCLUDE
  PATTERN recordVoice.wav EXCLUDE
  PATTERN model.yml.gz EXCLUDE
  PATTERN owner-voice.npz EXCLUDE
  PATTERN hand-models EXCLUDE)
# The hand models as the build made them (cmake/HandModels.cmake), with their Apache-2.0 notice;
# example/gesture/hand-models is only the build's copy of them.
install(DIRECTORY ${TARVELO_HAND_MODELS_DIR}/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo/example/gesture/hand-models
  FILES_MATCHING PATTERN "*.onnx" PATTERN NOTICE)
install(CODE "
  if(NOT EXISTS \"${TARVELO_HAND_MODELS_DIR}/NOTICE\")
    message(WARNING \"installing without the hand models: see ${TARVELO_HAND_MODELS_DIR}/MISSING\")
  endif()")
# The recipe keeps its place beside example/, as in the source tree.
install(PROGRAMS scripts/make-demo-media DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo/scripts)
install(FILES scripts/debian_pictures.py scripts/camera_scenes.py scripts/hand_photos.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo/scripts)
# The hand photos it puts in the demo's scenes, with their licence (cmake/HandModels.cmake).
install(DIRECTORY ${CMAKE_BINARY_DIR}/hand-photos/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo/hand-photos OPTIONAL)

# tarvelo-config --init finds the example at ../share/tarvelo/example beside its own folder;
# the build tree gets the same layout, so the programs built here find the source's example.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/tarvelo)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/example ${CMAKE_BINARY_DIR}/share/tarvelo/example SYMBOLIC)

set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${changelog})
install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvelo)

# The Debian package: `make package` (cpack -G DEB in the build folder), which installs only
# the programs it packages, not the whole build with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VENDOR "Tarvelo developers")
set(CPACK_PACKAGE_CONTACT "Tarvelo developers <developers@tarvelo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive a toy Bluetooth robot car by face, voice and gestures")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tarvelo finds a small robot car over Bluetooth Classic by name, watches a
camera until it recognises the car's owner, then lets the owner drive the
car by spoken English command words or by gesture cards held up to the
camera. Recognition is done by Python plug-ins that the program runs in an
embedded interpreter; the package ships plug-ins built on OpenCV and
PocketSphinx, and tarvelo-sim, the same program on a simulated car, camera
and microphone, to try it without any hardware.")
# The shared libraries the programs and the PocketSphinx binding link (libpocketsphinx3 among
# them) are found by dpkg-shlibdeps; these are what the embedded interpreter and the recognisers
# import or read.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TARVELO_RUNTIME_DEPENDS
  python3 python3-numpy python3-opencv opencv-data pocketsphinx-en-us)
# What the demo's media recipe uses: speech synthesis, sound conversion and Debian's photos.
set(TARVELO_DEMO_RECOMMENDS flite sox python3-skimage python-matplotlib-data opencv-doc)
list(JOIN TARVELO_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN TARVELO_DEMO_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
# The services the real car and a network camera need; users have them or choose them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bluez, network-manager")
include(CPack)
