/*
 * Turns a plan into the text of a libavfilter graph. The sources are delayed and summed over a
 * silent bed, the sum is cut into pieces, sped-up or slowed pieces pass through atempo, the pieces
 * are joined again and the clicks are mixed in last. Times are rounded to whole samples before any
 * text is written, so cuts and delays meet exactly. How far atempo runs ahead is found by running
 * a small graph on a test signal the first time a speed is asked for; the result is kept in a map
 * shared by all threads under a mutex.
 */
#include "media/TimelineAudioPlan.h"

#include "media/FilterGraph.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace ombrix::media {

namespace {

bool isUnitSpeed(double speed)
{
    return std::fabs(speed - 1.0) < 1e-9;
}

// QString::number ignores the locale and writes a dot. A decimal comma would be read as the end of
// the filter.
QString number(double value)
{
    return QString::number(value, 'g', 12);
}

// Input fed around a retimed piece.
constexpr qint64 kLead = TimelineAudioPlan::kSampleRate / 4;
// Both margins are 12000 samples, counted at the input of atempo and so before the speed change.
constexpr qint64 kTail = TimelineAudioPlan::kSampleRate / 4;

// Sends tone bursts at known times through the real chain and compares where each comes out with
// where it belongs, at its input time divided by speed. A positive result means the sound comes
// too soon. No chain, or no burst found again, gives 0.
qint64 measureEarlySamples(double speed)
{
    constexpr int kRate = TimelineAudioPlan::kSampleRate;
    const QString chain = atempoChain(speed);
    if (chain.isEmpty())
        return 0;
    // Bursts of 1 kHz, 30 ms long, at least 0.3 s apart in input and output.
    const double spacing = 0.3 * std::max(1.0, speed);
    // At speed 2 the bursts lie 0.6 s apart going in and 0.3 s coming out; at speed 0.5 it is 0.3
    // s and 0.6 s.
    std::vector<double> bursts;
    for (int i = 1; i <= 6; ++i)
        bursts.push_back(spacing * i);
    // Six bursts need six spacings; the other two are mostly silence behind the last burst, so
    // that its search window lies within the output.
    const int total = int(spacing * 8 * kRate);
    const AudioFormat mono { kRate, 1, SampleFormat::Float };
    FilterGraph graph(
        chain, { FilterGraph::Input::audio(mono, Rational { 1, kRate }) }, { FilterGraph::Output::audio(mono) }, 1);
    std::vector<float> out;
    Frame frame;
    // Appends whatever the graph has ready. As nothing is dropped, the index in `out` is the
    // output sample number that the search below relies on.
    auto drain = [&] {
        while (graph.pull(0, frame)) {
            const float *samples = reinterpret_cast<const float *>(frame.data(0));
            out.insert(out.end(), samples, samples + frame.sampleCount());
        }
    };
    constexpr int kBlock = 4096;
    for (int at = 0; at < total; at += kBlock) {
        const int count = std::min(kBlock, total - at);
        Frame block = Frame::audio(count, mono);
        float *samples = reinterpret_cast<float *>(block.data(0));
        for (int i = 0; i < count; ++i) {
            const double t = double(at + i) / kRate;
            bool on = false;
            for (double b : bursts)
                on = on || (t >= b && t < b + 0.03);
            samples[i] = on ? float(0.5 * std::sin(2 * 3.14159265358979 * 1000 * t)) : 0.0f;
        }
        // With a time base of one sample, the timestamp is simply the index of the block's first
        // sample.
        block.setPts(at);
        block.setTimeBase(Rational { 1, kRate });
        graph.push(0, block);
        drain();
    }
    // atempo holds samples back until it knows that the input is over, so the last of them come
    // only in the drain after this.
    graph.pushEnd(0);
    drain();
    double early = 0;
    int found = 0;
    for (double b : bursts) {
        const double expected = b / speed * kRate;
        // Less than half the distance between two bursts in the output, so neighbouring windows
        // never overlap. At speed 2 the first burst is expected at sample 14400 and searched for
        // from 8640 up to 20160, while the second is expected at 28800.
        const double window = 0.4 * spacing / speed * kRate;
        const qint64 from = std::max<qint64>(0, qint64(expected - window));
        for (qint64 i = from; i < qint64(out.size()) && i < qint64(expected + window); ++i) {
            // The tone has an amplitude of 0.5, so its start passes 0.1 almost at once while faint
            // filter residue stays below.
            if (std::fabs(out[size_t(i)]) > 0.1f) {
                early += expected - double(i);
                ++found;
                break;
            }
        }
    }
    return found ? std::llround(early / found) : 0;
}

} // namespace

// The lock is not held while measuring, so a new speed does not hold up threads that ask for a
// known one. Two threads may measure the same speed at once; emplace then keeps the first entry.
// The key is the exact double.
qint64 atempoEarlySamples(double speed)
{
    static std::mutex mutex;
    static std::map<double, qint64> measured;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = measured.find(speed); it != measured.end())
            return it->second;
    }
    const qint64 early = measureEarlySamples(speed);
    const std::lock_guard lock(mutex);
    measured.emplace(speed, early);
    return early;
}

// Splits a speed into factors whose product is that speed: 5 gives 2, 2 and 1.25, and 0.2 gives
// 0.5, 0.5 and 0.8. The negated test also catches NaN, so zero, negative and NaN speeds give an
// empty chain and the piece is treated as not retimed.
QString atempoChain(double speed)
{
    if (!(speed > 0) || isUnitSpeed(speed))
        return {};
    QStringList steps;
    double rest = speed;
    while (rest > 2.0 + 1e-12) {
        steps << QStringLiteral("atempo=2");
        rest /= 2.0;
    }
    while (rest < 0.5 - 1e-12) {
        steps << QStringLiteral("atempo=0.5");
        rest /= 0.5;
    }
    // A speed a hair above 2 leaves a rest of practically 1 after one halving, which needs no
    // filter of its own.
    if (!isUnitSpeed(rest))
        steps << QStringLiteral("atempo=%1").arg(number(rest));
    return steps.join(QLatin1Char(','));
}

QList<PieceSamples> pieceSamples(const TimelineAudioPlan &plan)
{
    QList<PieceSamples> result;
    for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
        const TimelineAudioPlan::Piece &piece = plan.pieces[i];
        PieceSamples samples;
        samples.speed = piece.speed;
        // Taken from the previous piece instead of being rounded again, which is what keeps the
        // pieces joined even if their times differ by a rounding error.
        samples.start = result.isEmpty() ? TimelineAudioPlan::samplesAt(piece.start) : result.last().end;
        samples.outputStart
            = result.isEmpty() ? TimelineAudioPlan::samplesAt(piece.outputStart) : result.last().outputEnd;
        // Rounded from the absolute end time, so errors do not add up from piece to piece. A piece
        // whose end falls before its start becomes empty instead of negative; the same holds for
        // the output side.
        samples.end = std::max(samples.start, TimelineAudioPlan::samplesAt(piece.start + piece.duration));
        samples.outputEnd
            = std::max(samples.outputStart, TimelineAudioPlan::samplesAt(piece.outputStart + piece.outputDuration));
        if (!atempoChain(piece.speed).isEmpty()) {
            samples.lead = kLead;
            samples.tail = kTail;
            // The lead lasts lead / speed samples in the output. At speed 2 that is 6000, and if
            // atempo were 500 early, 5500 would be dropped.
            samples.skip
                = std::max<qint64>(0, std::llround(double(kLead) / piece.speed) - atempoEarlySamples(piece.speed));
        }
        result.append(samples);
    }
    return result;
}

// Labels carry the sound from one chain to the next: [bed] and [s0], [s1]... into [mix], then
// [mixpad] if a piece is retimed, [p0]... and [q0]... per piece, [ret], [track] and [mixout]. A
// label can be read by one filter only, hence the asplit steps.
TimelineAudioGraph timelineAudioGraph(const TimelineAudioPlan &plan)
{
    TimelineAudioGraph graph;
    QStringList chains;
    QStringList mixed;
    const qint64 spanSamples = TimelineAudioPlan::samplesAt(plan.span);
    const QString stereo = QStringLiteral("aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");

    // A silent bed of the span's length: the mix lasts exactly the span, and a plan
    // whose sources are all shorter still gives every piece its samples.
    chains << QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=end_sample=%1[bed]").arg(spanSamples);
    mixed << QStringLiteral("[bed]");

    // Runs one ahead of the source index, so input 1 feeds [s0]. After the loop it is the number
    // of the click input.
    int input = 1;
    for (qsizetype i = 0; i < plan.sources.size(); ++i, ++input) {
        const TimelineAudioPlan::Source &source = plan.sources[i];
        const QString name = QStringLiteral("%1:a").arg(input);
        graph.inputNames << name;
        const qint64 length = std::max<qint64>(0, TimelineAudioPlan::samplesAt(source.duration));
        const qint64 delay = std::max<qint64>(0, TimelineAudioPlan::samplesAt(source.start));
        QString chain = QStringLiteral("[%1]aresample=48000").arg(name);
        if (source.channels == 1)
            chain += QStringLiteral(",pan=stereo|c0=c0|c1=c0");
        chain += QLatin1Char(',') + stereo;
        // The cut must come before adelay, since end_sample would count the delay too: a 1 s
        // source starting at 2 s is cut to 48000 samples and then moved by 96000, while the other
        // order would leave silence.
        chain += QStringLiteral(",atrim=end_sample=%1,asetpts=N/SR/TB").arg(length);
        chain += QStringLiteral(",volume=%1").arg(number(source.gain));
        if (delay > 0)
            chain += QStringLiteral(",adelay=delays=%1S:all=1").arg(delay);
        chain += QStringLiteral("[s%1]").arg(i);
        chains << chain;
        mixed << QStringLiteral("[s%1]").arg(i);
    }
    // normalize=0 keeps each source at its own gain, however many are mixed. A source that runs
    // past the bed makes the mix longer, and the last atrim cuts it back to the span.
    chains << QStringLiteral(
        "%1amix=inputs=%2:duration=longest:dropout_transition=0:normalize=0,%3,atrim=end_sample=%4[mix]")
                  .arg(mixed.join(QString()))
                  .arg(mixed.size())
                  .arg(stereo)
                  .arg(spanSamples);

    const QList<PieceSamples> pieces = pieceSamples(plan);
    QString retimed = QStringLiteral("[mix]");
    if (!pieces.isEmpty()) {
        // Retimed pieces read around themselves: the mix gets silence on both sides.
        const qint64 lead = kLead;
        const qint64 padded = spanSamples + kLead + kTail;
        QString source = QStringLiteral("[mix]");
        const bool anyRetimed
            = std::any_of(pieces.begin(), pieces.end(), [](const PieceSamples &p) { return p.retimed(); });
        if (anyRetimed) {
            chains << QStringLiteral("[mix]adelay=delays=%1S:all=1,apad=whole_len=%2[mixpad]").arg(lead).arg(padded);
            source = QStringLiteral("[mixpad]");
        }
        // Once the mix is padded, plan sample n sits at n + 12000, also for pieces that keep their
        // speed. A retimed piece starting at 48000 reads from 48000 + 12000 - 12000, which is plan
        // sample 36000.
        const qint64 offset = anyRetimed ? lead : 0;
        QStringList parts;
        if (pieces.size() > 1) {
            QString split = source + QStringLiteral("asplit=%1").arg(pieces.size());
            for (qsizetype k = 0; k < pieces.size(); ++k)
                split += QStringLiteral("[p%1]").arg(k);
            chains << split;
        }
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const PieceSamples &piece = pieces[k];
            const qint64 count = piece.outputEnd - piece.outputStart;
            QString chain = pieces.size() > 1 ? QStringLiteral("[p%1]").arg(k) : source;
            chain += QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                         .arg(piece.start + offset - piece.lead)
                         .arg(piece.end + offset + piece.tail);
            if (piece.retimed()) {
                chain += QLatin1Char(',') + atempoChain(piece.speed);
                // atrim leaves the old timestamps on what remains, so the second asetpts brings
                // the first kept sample back to 0.
                chain += QStringLiteral(",asetpts=N/SR/TB,atrim=start_sample=%1,asetpts=N/SR/TB").arg(piece.skip);
            }
            // Padding and then cutting gives exactly `count` samples whether atempo made too few
            // or too many, so the pieces after this one keep their place.
            chain += QStringLiteral(",apad=whole_len=%1,atrim=end_sample=%1[q%2]").arg(count).arg(k);
            chains << chain;
            parts << QStringLiteral("[q%1]").arg(k);
        }
        if (parts.size() > 1) {
            chains << QStringLiteral("%1concat=n=%2:v=0:a=1[ret]").arg(parts.join(QString())).arg(parts.size());
            retimed = QStringLiteral("[ret]");
        } else {
            retimed = parts.first();
        }
    }
    // The track has at least one sample, even for a plan with no output length.
    const qint64 total = std::max<qint64>(1, plan.outputSamples);
    QString tail = QStringLiteral("%1asetpts=N/SR/TB,apad=whole_len=%2,atrim=end_sample=%2").arg(retimed).arg(total);

    if (plan.hasClicks()) {
        const QString name = QStringLiteral("%1:a").arg(input);
        graph.inputNames << name;
        chains << tail + QStringLiteral("[track]");
        const qsizetype count = plan.clickTimes.size();
        QString clicks = QStringLiteral("[%1]aresample=48000,pan=stereo|c0=c0|c1=c0,%2,volume=%3")
                             .arg(name, stereo, number(plan.clickGain));
        // Every click needs its own copy of the sound, as each is delayed by a different amount.
        if (count > 1) {
            clicks += QStringLiteral(",asplit=%1").arg(count);
            for (qsizetype c = 0; c < count; ++c)
                clicks += QStringLiteral("[c%1]").arg(c);
        } else {
            clicks += QStringLiteral("[c0]");
        }
        chains << clicks;
        QString laid = QStringLiteral("[track]");
        for (qsizetype c = 0; c < count; ++c) {
            const qint64 at = std::max<qint64>(0, TimelineAudioPlan::samplesAt(plan.clickTimes[c]));
            chains << QStringLiteral("[c%1]adelay=delays=%2S:all=1[d%1]").arg(c).arg(at);
            laid += QStringLiteral("[d%1]").arg(c);
        }
        // duration=first follows [track], the first input, so a click that rings on past the end
        // does not lengthen the soundtrack.
        chains << QStringLiteral("%1amix=inputs=%2:duration=first:dropout_transition=0:normalize=0,%3[mixout]")
                      .arg(laid)
                      .arg(count + 1)
                      .arg(stereo);
    } else {
        chains << tail + QLatin1Char(',') + stereo + QStringLiteral("[mixout]");
    }
    graph.description = chains.join(QLatin1Char(';'));
    return graph;
}

} // namespace ombrix::media
