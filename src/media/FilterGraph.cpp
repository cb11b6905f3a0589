/*
 * Runs frames through a libavfilter graph whose ends are buffer sources the caller fills and
 * buffer sinks the caller empties. The constructor creates a source per input and a sink per
 * output, parses the description between them and configures the result, so a constructed object
 * is ready to use. After that, push() and pushEnd() address sources and pull() addresses sinks by
 * their position in the constructor's vectors, not by label. pull() is also where the end of an
 * output is noticed, which isEnded() then reports.
 */
#include "media/FilterGraph.h"

#include "media/Libav_p.h"

namespace ombrix::media {

namespace {

// avfilter_inout_free() frees the whole linked list and clears the pointer it is given, which here
// is only the local copy.
struct InOutDeleter {
    void operator()(AVFilterInOut *p) const noexcept { avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

} // namespace

// The contexts in sources and sinks belong to the graph and die with it; these vectors only borrow
// them. Element i matches inputs[i] or outputs[i].
struct FilterGraph::Private {
    av::FilterGraphPtr graph;
    std::vector<AVFilterContext *> sources;
    std::vector<AVFilterContext *> sinks;
    std::vector<bool> ended;
};

// Only a frame with both samples and a sample rate counts as audio; anything else is described as
// video.
FilterGraph::Input FilterGraph::Input::like(const Frame &frame, QString name)
{
    Input input;
    input.name = std::move(name);
    const AVFrame *f = frame.av();
    if (f->nb_samples > 0 && f->sample_rate > 0) {
        input.kind = MediaKind::Audio;
        input.audioFormat = frame.audioFormat();
    } else {
        input.kind = MediaKind::Video;
        input.size = frame.size();
        input.pixelFormat = frame.pixelFormat();
        // libav writes an unknown aspect ratio with a zero numerator; the default of 1:1 then
        // stays.
        if (f->sample_aspect_ratio.num > 0)
            input.sampleAspectRatio = av::fromAv(f->sample_aspect_ratio);
    }
    // A frame without a usable time base leaves the input at its default of 1/90000.
    if (f->time_base.num > 0 && f->time_base.den > 0)
        input.timeBase = av::fromAv(f->time_base);
    input.nativeFormat = f->format;
    return input;
}

// If a step throws, the already built member d releases the graph and the filters created in it,
// so only the two link lists need cleaning up by hand.
FilterGraph::FilterGraph(
    const QString &description, std::vector<Input> inputs, std::vector<Output> outputs, int threads)
    : d(std::make_unique<Private>())
{
    av::installLogging();
    d->graph.reset(av::checkAlloc(avfilter_graph_alloc(), "avfilter_graph_alloc"));
    AVFilterGraph *graph = d->graph.get();
    // Must be set before filters are added; 0 lets libavfilter choose the number.
    graph->nb_threads = threads;

    AVFilterInOut *openOutputs = nullptr; // our sources, feeding the graph's inputs
    AVFilterInOut *openInputs = nullptr; // our sinks, fed by the graph's outputs
    // Puts an entry at the head of the list, so the list runs in reverse order of creation. That
    // does no harm to labelled pads, which the parser matches by name.
    auto link = [](AVFilterInOut **list, AVFilterContext *context, const QString &name) {
        AVFilterInOut *entry = av::checkAlloc(avfilter_inout_alloc(), "avfilter_inout_alloc");
        // The list frees its names with libav's allocator, so the name has to be a libav copy.
        entry->name = av_strdup(name.toUtf8().constData());
        entry->filter_ctx = context;
        entry->pad_idx = 0;
        entry->next = *list;
        *list = entry;
    };

    try {
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input &in = inputs[i];
            QByteArray args;
            const AVFilter *filter;
            if (in.kind == MediaKind::Audio) {
                filter = avfilter_get_by_name("abuffer");
                AVChannelLayout layout;
                av_channel_layout_default(&layout, in.audioFormat.channels);
                char layoutName[64] = {};
                av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
                av_channel_layout_uninit(&layout);
                // Stereo float input at 48 kHz gives, for example,
                // "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo".
                args = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                           .arg(in.timeBase.num)
                           .arg(in.timeBase.den)
                           .arg(in.audioFormat.sampleRate)
                           .arg(QString::fromUtf8(av_get_sample_fmt_name(in.nativeFormat >= 0
                                        ? AVSampleFormat(in.nativeFormat)
                                        : av::toAv(in.audioFormat.sampleFormat))),
                               QString::fromUtf8(layoutName))
                           .toUtf8();
            } else {
                filter = avfilter_get_by_name("buffer");
                // The pixel format is passed as libav's number. Zero is a real format (yuv420p),
                // which is why the unset value is negative and the test is >= 0.
                args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                           .arg(in.size.width())
                           .arg(in.size.height())
                           .arg(in.nativeFormat >= 0 ? in.nativeFormat : int(av::toAv(in.pixelFormat)))
                           .arg(in.timeBase.num)
                           .arg(in.timeBase.den)
                           .arg(in.sampleAspectRatio.num)
                           .arg(in.sampleAspectRatio.den)
                           .toUtf8();
            }
            AVFilterContext *source = nullptr;
            // This names the filter instance inside the graph; the label used in the description
            // is in.name, given to link() below.
            const QByteArray name = QStringLiteral("src_%1").arg(i).toUtf8();
            av::check(avfilter_graph_create_filter(&source, filter, name.constData(), args.constData(), nullptr, graph),
                MediaError::Kind::Other, "avfilter_graph_create_filter");
            d->sources.push_back(source);
            link(&openOutputs, source, in.name);
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Output &out = outputs[i];
            const bool audio = out.kind == MediaKind::Audio;
            AVFilterContext *sink = nullptr;
            const QByteArray name = QStringLiteral("sink_%1").arg(i).toUtf8();
            av::check(avfilter_graph_create_filter(&sink, avfilter_get_by_name(audio ? "abuffersink" : "buffersink"),
                          name.constData(), nullptr, nullptr, graph),
                MediaError::Kind::Other, "avfilter_graph_create_filter");
            // Restricting the sink to one format makes avfilter_graph_config() insert a conversion
            // where the result differs. Without it the sink takes what the graph delivers.
            if (!audio && out.pixelFormat) {
                const AVPixelFormat formats[] = { av::toAv(*out.pixelFormat), AV_PIX_FMT_NONE };
                av::check(av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
                    MediaError::Kind::Other, "av_opt_set_int_list");
            }
            if (audio && out.audioFormat) {
                const AVSampleFormat formats[] = { av::toAv(out.audioFormat->sampleFormat), AV_SAMPLE_FMT_NONE };
                av::check(av_opt_set_int_list(sink, "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN),
                    MediaError::Kind::Other, "av_opt_set_int_list");
                // Each list ends with a value that cannot occur in it, here -1.
                const int rates[] = { out.audioFormat->sampleRate, -1 };
                av::check(av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN),
                    MediaError::Kind::Other, "av_opt_set_int_list");
                AVChannelLayout layout;
                av_channel_layout_default(&layout, out.audioFormat->channels);
                char layoutName[64] = {};
                av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
                av_channel_layout_uninit(&layout);
                av::check(av_opt_set(sink, "ch_layouts", layoutName, AV_OPT_SEARCH_CHILDREN), MediaError::Kind::Other,
                    "av_opt_set");
            }
            d->sinks.push_back(sink);
            link(&openInputs, sink, out.name);
        }
        const QByteArray text = description.toUtf8();
        // The sinks go in as open inputs and the sources as open outputs, seen from the outside of
        // the described graph. The call rewrites both pointers to whatever it left unconnected.
        av::check(avfilter_graph_parse_ptr(graph, text.constData(), &openInputs, &openOutputs, nullptr),
            MediaError::Kind::Other, "avfilter_graph_parse_ptr");
        // From here the leftovers have owners; clearing the raw pointers keeps the catch block
        // from freeing them a second time when the configuration fails.
        InOutPtr leftIn(openInputs), leftOut(openOutputs);
        openInputs = openOutputs = nullptr;
        av::check(avfilter_graph_config(graph, nullptr), MediaError::Kind::Other, "avfilter_graph_config");
    } catch (...) {
        avfilter_inout_free(&openInputs);
        avfilter_inout_free(&openOutputs);
        throw;
    }
    // Same length as sinks, so an index that passed sinks.at() is valid here too.
    d->ended.assign(d->sinks.size(), false);
}

FilterGraph::~FilterGraph() = default;

// KEEP_REF is what leaves the caller's frame intact: without it libav would move the reference out
// of the frame. An index out of range throws std::out_of_range.
void FilterGraph::push(int input, const Frame &frame)
{
    av::check(av_buffersrc_add_frame_flags(d->sources.at(size_t(input)), frame.av(), AV_BUFFERSRC_FLAG_KEEP_REF),
        MediaError::Kind::Other, "av_buffersrc_add_frame_flags");
}

// A null frame is libavfilter's end-of-stream mark for a source.
void FilterGraph::pushEnd(int input)
{
    av::check(av_buffersrc_add_frame_flags(d->sources.at(size_t(input)), nullptr, 0), MediaError::Kind::Other,
        "av_buffersrc_add_frame_flags");
}

// With a time base of 1/90000, a last frame at pts 3000 that lasts 3000 units needs an endPts of
// 6000.
void FilterGraph::pushEnd(int input, qint64 endPts)
{
    av::check(
        av_buffersrc_close(d->sources.at(size_t(input)), endPts, 0), MediaError::Kind::Other, "av_buffersrc_close");
}

// Call repeatedly until it returns false, then ask isEnded() whether to feed more or stop. The
// frame is emptied first, because libav would overwrite its old references without releasing them;
// after false it is therefore empty.
bool FilterGraph::pull(int output, Frame &frame)
{
    frame.reset();
    AVFilterContext *sink = d->sinks.at(size_t(output));
    const int ret = av_buffersink_get_frame(sink, frame.av());
    if (ret == AVERROR(EAGAIN))
        return false;
    if (ret == AVERROR_EOF) {
        d->ended[size_t(output)] = true;
        return false;
    }
    av::check(ret, MediaError::Kind::Other, "av_buffersink_get_frame");
    // Filters may change the time base, so the pts is only meaningful with the sink's own.
    frame.av()->time_base = av_buffersink_get_time_base(sink);
    return true;
}

// Turns true only once pull() has met the end; after pushEnd() alone it is still false, as frames
// may be waiting in the graph.
bool FilterGraph::isEnded(int output) const
{
    return d->ended.at(size_t(output));
}

} // namespace ombrix::media
