#pragma once

#include "editor/model/EditorSidecar.h"
#include "library/ProjectSidecar.h"
#include "model/ExportKind.h"
#include "render/SceneRenderSnapshot.h"

#include <QString>

// The JSON companion written beside every exported file: the project sidecar of the
// edit the export was rendered from, built from its render snapshot. It is the
// export-side sister of the editor's "sidecar.json" and is made by the same
// construction, so a take imported from an editable share gets back everything the
// sidecar reader takes: clips with their head offsets, speed ramps, cursor style
// overrides, the zoom-reactive face camera, click sounds and the rest.
//
// Pure apart from the one file write; safe on any thread (several exports may write
// companions at once as long as their output files differ).
namespace ombrix::render {

// The companion of an exported file: the same folder and name with the last
// extension replaced by "kova.json" ("Demo.mp4" -> "Demo.kova.json",
// "clip.final.gif" -> "clip.final.kova.json"); a name without an extension (a
// leading dot does not start one) gains ".kova.json".
QString exportSidecarPath(const QString &exportedFilePath);

// The construction's inputs for an export: the snapshot's values with the export
// kind, the duration trimEnd - trimStart (0 when negative or not a number), and a
// voice track gain of 1 (the snapshot's voice clips carry it already). Settings the
// snapshot does not carry keep the inputs' defaults and are left out of the
// document by makeExportSidecar.
editor::SidecarInputs exportSidecarInputs(const SceneRenderSnapshot &snapshot, model::ExportKind kind);

// The companion document. Lists keep the snapshot's order and hold every entry. Left
// out: the saved settings the snapshot does not carry (the rows of TakeSettings.h
// marked saved but not rendered) and the ring preset name when the snapshot has
// none.
library::ProjectSidecar makeExportSidecar(const SceneRenderSnapshot &snapshot, model::ExportKind kind);

// Writes the companion beside `exportedFilePath` (pretty-printed, sorted keys,
// atomically: an earlier companion of that name is replaced whole) and returns its
// path. Throws library::LibraryError (writeFailed) when the document cannot be
// encoded (nothing is written then) or the file cannot be written. Callers go on
// without a companion when it fails.
QString writeSidecarBesideExport(
    const SceneRenderSnapshot &snapshot, const QString &exportedFilePath, model::ExportKind kind);

} // namespace ombrix::render
