# A unity build compiles each target's sources in batches, one translation
# unit a batch: each header is read once a batch rather than once a file,
# which takes about a third off a build from an empty compiler cache
# (the test programs above all, whose files share large headers). A file
# whose file-local helpers share names with a neighbour's keeps a unit of its
# own: it is named below.
#   -DCMAKE_UNITY_BUILD=OFF builds file by file (quicker to rebuild one file).
include_guard(GLOBAL)
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each target's sources in batches")
endif()
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8 CACHE STRING "Sources in one unity batch")
# A batch includes its sources as headers, and GCC then warns of every test
# fixture in an anonymous namespace, which is where a file's own belong.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

set(sv_unity_alone
  kestrane/model/tests/net/outputdata_test.cpp
  kestrane/model/tests/qt/projectfile_qt_test.cpp
  kestrane/rightsidebar/src/devicelist.cpp
  kestrane/rightsidebar/src/devicetree.cpp
  kestrane/rightsidebar/src/outcontroltable.cpp
  kestrane/rightsidebar/src/rightsidebar.cpp
  kestrane/rightsidebar/tests/qt/screenshot_qt_test.cpp
  kestrane/stage/src/graphicsitem.cpp
  kestrane/stage/tests/qt/matrixlayout_qt_test.cpp
  kestrane/threads/tests/e2e/media_round_e2e_test.cpp
  kestrane/timeaxis/src/layerspecialeffect.cpp
  kestrane/timeaxis/tests/e2e/cuts_e2e_test.cpp
  kestrane/timeaxis/tests/e2e/playback_e2e_test.cpp
  kestrane/timeaxis/tests/e2e/secondpass_e2e_test.cpp
  kestrane/timeaxis/tests/e2e/transport_e2e_test.cpp
  kestrane/stage/tests/qt/nativewidget_qt_test.cpp
  kestrane/utils/tests/qt/pictureprobe_test.cpp
  kestrane/widgets/tests/qt/smallwidgets_qt_test.cpp
  lintra/tests/net/ServerSessionTest.cpp
  platform/av/tests/player_audio_test.cpp
  solvane/core/src/MediaCommands.cpp
  solvane/core/tests/XmlFuzzTest.cpp
  solvane/render/media/src/InputVideo.cpp
  # Qt's GL header must not follow GLEW's, which a neighbour takes in.
  solvane/render/src/OutputWindow.cpp
)

# Files that include the X headers themselves: their macros (None, Bool,
# KeyPress, ...) would reach every file after them in a batch.
list(APPEND sv_unity_alone
  hesper/tests/gl/HesperTest.cpp
  kestrane/mainwidget/tests/e2e/mainwindow_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/quietconsole_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/splash_e2e_test.cpp
  kestrane/widgets/tests/gl/prompt_gl_test.cpp
  platform/xgrab/tests/gl/xgrab_test.cpp
  platform/xidle/tests/gl/xidle_test.cpp
  solvane/render/media/tests/gl/screen_capture_test.cpp
  solvane/render/src/X11Desktop.cpp
  solvane/render/tests/gl/IdentifyWindowsTest.cpp
  solvane/render/tests/gl/OutputWindowTest.cpp
  solvane/render/tests/wide/OffsetStageTest.cpp
  solvane/render/xdisplays/tests/gl/xrandr_test.cpp
  tests/support/TwoWalls.cpp
)

# Files that take the X headers through the tests' own helpers (the
# screen, the X test input, the console fixture), for the same reason.
list(APPEND sv_unity_alone
  kestrane/mainwidget/tests/e2e/colourlevels_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/consolefixture.cpp
  kestrane/mainwidget/tests/e2e/devicestate_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/mediabounds_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/operatorinput_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/playinground_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/program_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/stills_e2e_test.cpp
  kestrane/mainwidget/tests/e2e/wall_e2e_test.cpp
  kestrane/mainwidget/tests/gl/operator_gl_test.cpp
  kestrane/stage/tests/e2e/calibration_e2e_test.cpp
  kestrane/stage/tests/e2e/stage_server_e2e_test.cpp
  solvane/core/tests/e2e/MediaBoundsTest.cpp
  solvane/core/tests/e2e/MediaFolderTest.cpp
  solvane/core/tests/e2e/OutputFrameTest.cpp
  solvane/core/tests/e2e/PictureBoundsTest.cpp
  solvane/core/tests/e2e/PictureLoadTest.cpp
  solvane/core/tests/e2e/ShowWallTest.cpp
  solvane/core/tests/e2e/StageOffsetTest.cpp
  solvane/core/tests/e2e/TextPortMediaTest.cpp
  solvane/render/tests/gl/DesktopBackgroundTest.cpp
)

# Source properties belong to the folder whose CMakeLists.txt made the target.
function(sv_apply_unity_alone)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(todo ${CMAKE_SOURCE_DIR})
  while(todo)
    list(POP_FRONT todo d)
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
    list(APPEND todo ${subs})
  endwhile()
  list(TRANSFORM sv_unity_alone PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  set_source_files_properties(${files} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
