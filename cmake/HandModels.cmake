# The gesture plug-in's hand models (ONNX), made at build time by scripts/make-hand-models from the
# pinned npm package (fetched once into a cache outside the clone; no network when cached) into
# BUILD/hand-models/, and copied into example/gesture/hand-models/ (ignored by git), where the
# plug-in's runConfig.ini looks, and so into the demo's working directory. The target runs at every
# build: the script does nothing when its stamp says the models are those that the script and the
# converter, as they are now, make. Without the package (offline and not cached) the build says
# what it needs and goes on: BUILD/hand-models/MISSING holds that message, and the tests that need
# the models skip with it; TARVELO_REQUIRE_HAND_MODELS=1 in the build's environment (CI sets it)
# makes the missing models fail the build instead.
set(TARVELO_HAND_MODELS_DIR ${CMAKE_BINARY_DIR}/hand-models)
add_custom_target(hand-models ALL
  COMMAND ${TARVELO_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/make-hand-models --if-available
          --copy-to ${PROJECT_SOURCE_DIR}/example/gesture/hand-models ${TARVELO_HAND_MODELS_DIR}
  COMMENT "The hand models (scripts/make-hand-models)"
  VERBATIM)
# fingerpose's hand photos that the demo's camera pictures are made from (MIT), taken out of the
# same cache for the Debian package, which has no npm: BUILD/hand-photos/.
add_custom_target(hand-photos ALL
  COMMAND ${TARVELO_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/hand_photos.py --extract
          ${CMAKE_BINARY_DIR}/hand-photos
  COMMENT "The demo's hand photos (scripts/hand_photos.py)"
  VERBATIM)
# The demo's media and working directory run and copy the gesture plug-in with its models.
foreach(target demo-media demo-directory)
  if(TARGET ${target})
    add_dependencies(${target} hand-models)
  endif()
endforeach()

# The converter, npm-fetch and the converted models; Python unittest scripts on the system Python.
# A test that needs the models exits 77 (skipped) with BUILD/hand-models/MISSING's message when
# they could not be made.
foreach(test tflite_to_onnx npm_fetch hand_models)
  add_test(NAME ${test} COMMAND ${TARVELO_SYSTEM_PYTHON}
    ${PROJECT_SOURCE_DIR}/tests/scripts/${test}_test.py)
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;TARVELO_HAND_MODELS=${TARVELO_HAND_MODELS_DIR}"
    SKIP_RETURN_CODE 77 LABELS scripts TIMEOUT 300)
endforeach()
