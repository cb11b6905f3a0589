#pragma once

#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "editor/state/EditorState.h"

#include <QPointer>
#include <QUuid>

#include <optional>
#include <utility>

// The main window's records of one recording run: what is captured and how, where the
// finished take goes, the URL request to answer and the agent's context. Plain values
// without behaviour of their own beyond the named changes below.
//
// The URL router owns the request types (a record request, an agent recording
// request); the records take them as parameters so that they can be used and tested
// before the router exists, which names the concrete records:
//   using RecordingFlow = BasicRecordingFlow<RecordRequest, AgentRecordingRequest>;
namespace ombrix::recording {

// The export to run on a finished agent take. Equal when both fields are equal.
template <typename AgentRequest> struct BasicPendingAgentExport {
    QUuid recordingID;
    AgentRequest request;

    bool operator==(const BasicPendingAgentExport &other) const
    {
        return recordingID == other.recordingID && request == other.request;
    }
};

// What an agent-driven run needs after the capture.
template <typename AgentRequest> struct BasicAgentRecordingContext {
    // Absent when the context is made; set once the take to export is known.
    std::optional<BasicPendingAgentExport<AgentRequest>> pendingExport;
    std::optional<QUuid> exportRecordingID;
    // The main window stays in front while the capture runs (the request targets this
    // application itself).
    bool keepsMainWindowActive = false;
    // No floating control panel, and the main window reopens without activating the
    // application when the capture stops (the "virtual" control mode).
    bool suppressActivationOnStop = false;

    // A fresh context: no pending export, no export take, the two flags as given.
    static BasicAgentRecordingContext make(bool keepsMainWindowActive, bool suppressActivationOnStop)
    {
        BasicAgentRecordingContext context;
        context.keepsMainWindowActive = keepsMainWindowActive;
        context.suppressActivationOnStop = suppressActivationOnStop;
        return context;
    }
};

// The one run in progress. Every field is optional: an empty flow has none.
template <typename RecordRequest, typename AgentRequest> struct BasicRecordingFlow {
    using AgentContext = BasicAgentRecordingContext<AgentRequest>;

    std::optional<RecordingSource> source;
    std::optional<RecordingOptions> options;
    // The open editor that receives the finished take; cleared when that editor goes away.
    QPointer<editor::EditorState> appendTarget;
    // The take to append to while its editor is not open yet (an append request by URL).
    std::optional<QUuid> pendingAppendForRecordingID;
    // The URL request that started the run, answered when the take is done.
    std::optional<RecordRequest> deepLinkReply;
    std::optional<AgentContext> agent;

    bool isEmpty() const
    {
        return !source && !options && appendTarget.isNull() && !pendingAppendForRecordingID && !deepLinkReply && !agent;
    }

    // --- the changes the main window makes --------------------------------------
    // The sheet starts a capture.
    void startCapture(RecordingSource chosen, RecordingOptions how)
    {
        source = std::move(chosen);
        options = std::move(how);
    }
    // The agent flow resolved its source.
    void resolveSource(RecordingSource chosen) { source = std::move(chosen); }
    // The user adds a recording from an open editor: a pending URL reply is dropped.
    void addRecordingFromEditor(editor::EditorState *editor)
    {
        appendTarget = editor;
        deepLinkReply.reset();
    }
    // The editor of the pending append target was mounted.
    void mountAppendTarget(editor::EditorState *editor)
    {
        appendTarget = editor;
        pendingAppendForRecordingID.reset();
    }
    // An append request arrived.
    void requestAppend(const QUuid &recordingID) { pendingAppendForRecordingID = recordingID; }
    // A record request arrived.
    void replyTo(RecordRequest request) { deepLinkReply = std::move(request); }
    // An agent run: any append target is dropped and a fresh context attached.
    void attachAgent(bool keepsMainWindowActive, bool suppressActivationOnStop)
    {
        appendTarget = nullptr;
        agent = AgentContext::make(keepsMainWindowActive, suppressActivationOnStop);
    }

    // What is left once the finished take has been applied: only the agent context
    // (so that its export can still read it), or no flow at all.
    std::optional<BasicRecordingFlow> afterFinishedRun() const
    {
        if (!agent)
            return std::nullopt;
        BasicRecordingFlow rest;
        rest.agent = agent;
        return rest;
    }
};

// The main window's one way of editing its flow: starts from an empty flow when none
// is active, applies `change` and stores the result back.
template <typename Flow, typename Change> void updateFlow(std::optional<Flow> &flow, Change &&change)
{
    Flow edited = flow ? std::move(*flow) : Flow {};
    std::forward<Change>(change)(edited);
    flow = std::move(edited);
}

} // namespace ombrix::recording
