# Sources that compile outside the unity batches: each defines a file-local name (in an
# anonymous namespace or static) that another file of its library defines too, which one
# batch cannot hold twice. Listed by file name, so a file keeps its place here when it
# moves between folders. A new clash shows as a "redefinition" error of a unity batch:
# add one of the two files here.
set(OMBRIX_UNITY_ALONE
  AgentActionPlan.cpp
  AgentCursorOverlayModel.cpp
  AppAnalytics.cpp
  AppAnalyticsClassification.cpp
  AppAnalyticsClient.cpp
  AudioMixWriter.cpp
  CLIInstaller.cpp
  Configuration.cpp
  CursorClickSound.cpp
  DesktopWallpaperPalette.cpp
  EditorMediaImport.cpp
  EditorOpening.cpp
  EditorRemoteEdits.cpp
  EditorSidecar.cpp
  EditorSidecarApply.cpp
  ExportPlacement.cpp
  ExportRenderCache.cpp
  FFmpegTool.cpp
  GifConversion.cpp
  InteractionOverlayGeometry.cpp
  InteractionTimeline.cpp
  KovaTheme.cpp
  LayerProps.cpp
  NewRecordingSheetSections.cpp
  OverlayMarkPainter.cpp
  PlaybackSnapshot.cpp
  ProjectSidecar.cpp
  ProjectSidecarEntries.cpp
  PulseAudioOutput.cpp
  RecordingCommands.cpp
  RecordingLibrary.cpp
  RecordingLibraryEdits.cpp
  RecordingLibraryProjects.cpp
  RequestFile.cpp
  ResumableUpload.cpp
  SceneVideoExporter.cpp
  ScreenshotService.cpp
  SegmentRenderCache.cpp
  SequentialSourceFrameDecoder.cpp
  SequentialVideoReader.cpp
  SignedUploads.cpp
  SoundtrackCascade.cpp
  SpeechRecognizer.cpp
  SymbolPicture.cpp
  SyntheticCursorPath.cpp
  TakeMediaConversion.cpp
  TimelineAudio.cpp
  TimelineAudioComposer.cpp
  TimelineAudioPlan.cpp
  WindowChrome.cpp
  ZoomCamera.cpp
)
