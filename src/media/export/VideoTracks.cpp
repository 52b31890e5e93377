/*
 * Builds an export's video track from a list of clips, either by copying matching H.264 packets as
 * they are or by decoding, scaling and re-encoding every frame. openClip opens a file and works
 * out its video stream's start and length, canCopy chooses the path, and the two factories return
 * a Source that the caller steps until done(), each step reading one packet of the current clip.
 * Both sources lay the clips end to end with a cursor in the output's time base, close each clip's
 * input once it reaches its end, and report progress in microseconds. The encoding path holds back
 * one frame so that its duration can be set from the next frame's timestamp.
 */
#include "media/export/VideoTracks.h"

#include "media/export/VideoExporter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace vl::exportdetail {

namespace fs = std::filesystem;

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::ScalerPtr;
using ffmpeg::errorText;

namespace {

// Cover art is stored as a video stream holding one picture; it is not a clip's video.
AVStream* firstVideoStream(AVFormatContext* input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* s = input->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return s;
    }
    // A file with only audio or cover art has no such stream, and openClip then returns no clip.
    return nullptr;
}

} // namespace

std::optional<Clip> openClip(const fs::path& file)
{
    // The video stream, start and duration are filled in below.
    Clip clip{file, openInput(file, "clip"), nullptr, 0, 0};
    clip.video = firstVideoStream(clip.input.get());
    if (!clip.video) return std::nullopt;
    const AVStream* s = clip.video;
    // Packet times are later taken relative to this start, so a clip whose first frame is stamped
    // 1001 still begins at the cursor.
    clip.start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    // The stream's own duration comes first; the container's is in AV_TIME_BASE units and is
    // rescaled, so 2,000,000 in 1/90000 becomes 180000. A clip with neither is passed to fail.
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        clip.duration = s->duration;
    else if (clip.input->duration != AV_NOPTS_VALUE && clip.input->duration > 0)
        clip.duration = av_rescale_q(clip.input->duration, AV_TIME_BASE_Q, s->time_base);
    else
        fail("clip " + file.filename().string() + " has no readable duration");
    return clip;
}

// clips must not be empty, since front() is read. Copying needs every clip to be H.264 with the
// first's size, pixel format, delay and identical extradata, because the output stream takes its
// parameters from the first clip alone.
bool canCopy(const std::vector<Clip>& clips, ExportContainer container)
{
    if (container != ExportContainer::mp4) return false;
    const AVCodecParameters* first = clips.front().video->codecpar;
    for (const Clip& clip : clips) {
        const AVCodecParameters* p = clip.video->codecpar;
        if (p->codec_id != AV_CODEC_ID_H264 || p->width != first->width || p->height != first->height
            || p->format != first->format || p->video_delay != first->video_delay
            || p->extradata_size != first->extradata_size
            || (p->extradata_size > 0 && std::memcmp(p->extradata, first->extradata, p->extradata_size) != 0))
            return false;
    }
    return true;
}

namespace {

class CopiedVideo final : public Source {
public:
    CopiedVideo(std::vector<Clip>& clips, Output& out)
        : clips_(clips), out_(out), packet_(newPacket())
    {
        const AVStream* first = clips.front().video;
        stream_ = addStream(out);
        if (avcodec_parameters_copy(stream_->codecpar, first->codecpar) < 0)
            throw ExportError::trackSetupFailed();
        // A zero tag lets the muxer choose the tag that suits its own container.
        stream_->codecpar->codec_tag = 0;
        // Later clips' timestamps are rescaled into the first clip's time base.
        stream_->time_base = first->time_base;
        stream_->avg_frame_rate = first->avg_frame_rate;
        stream_->sample_aspect_ratio = first->sample_aspect_ratio;
    }

    bool done() const override { return index_ >= clips_.size(); }
    std::int64_t positionUs() const override { return position_; }

    void step() override
    {
        Clip& clip = clips_[index_];
        const int err = av_read_frame(clip.input.get(), packet_.get());
        if (err == AVERROR_EOF) {
            // The cursor moves by the clip's duration, not by its last packet's time, so the next
            // clip starts exactly where this one's edit ends.
            cursor_ += av_rescale_q(clip.duration, clip.video->time_base, stream_->time_base);
            position_ = microseconds(cursor_, stream_->time_base);
            clip.input.reset();
            ++index_;
            return;
        }
        if (err < 0)
            fail("could not read clip " + clip.file.filename().string() + " (" + errorText(err) + ")");
        // Audio, cover art and any other streams of the clip are dropped.
        if (packet_->stream_index != clip.video->index) {
            av_packet_unref(packet_.get());
            return;
        }
        const AVRational from = clip.video->time_base;
        const AVRational to = stream_->time_base;
        // Each missing timestamp is taken from the other; a packet with neither keeps no timestamp
        // and is written unshifted.
        if (packet_->pts == AV_NOPTS_VALUE) packet_->pts = packet_->dts;
        if (packet_->dts == AV_NOPTS_VALUE) packet_->dts = packet_->pts;
        if (packet_->pts != AV_NOPTS_VALUE) {
            // Example: start 2000, pts 5000 and cursor 10000, all in 1/1000, give an output pts of
            // 13000.
            packet_->pts = av_rescale_q(packet_->pts - clip.start, from, to) + cursor_;
            packet_->dts = av_rescale_q(packet_->dts - clip.start, from, to) + cursor_;
            position_ = microseconds(packet_->dts, to);
        }
        packet_->duration = av_rescale_q(packet_->duration, from, to);
        packet_->stream_index = stream_->index;
        // The byte position in the source file means nothing in the output.
        packet_->pos = -1;
        out_.write(packet_.get());
    }

private:
    std::vector<Clip>& clips_;
    Output& out_;
    PacketPtr packet_;
    AVStream* stream_ = nullptr;
    std::size_t index_ = 0;
    std::int64_t cursor_ = 0; // in the output stream's time base
    std::int64_t position_ = 0;
};

// Encoders work in 1/90000 s: exact for 24, 25, 30 and 30000/1001 frames per second.
constexpr AVRational kEncodeTimeBase{1, 90000};

// Decodes each clip, scales its frames to one size and format, and encodes them as one stream.
class EncodedVideo final : public Source {
public:
    EncodedVideo(std::vector<Clip>& clips, Output& out, ExportContainer container)
        : clips_(clips), out_(out), packet_(newPacket()), decoded_(newFrame())
    {
        const AVStream* first = clips.front().video;
        // 4:2:0 and 4:2:2 need an even width (and 4:2:0 an even height).
        width_ = std::max(2, first->codecpar->width & ~1);
        height_ = std::max(2, first->codecpar->height & ~1);

        // A mov export gets 10-bit 4:2:2 ProRes; any other container gets 4:2:0 H.264.
        const bool prores = container == ExportContainer::mov;
        const AVCodec* codec = avcodec_find_encoder_by_name(prores ? "prores_ks" : "libx264");
        if (!codec) throw ExportError::sessionSetupFailed();
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw std::bad_alloc();
        encoder_->width = width_;
        encoder_->height = height_;
        encoder_->pix_fmt = prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
        encoder_->time_base = kEncodeTimeBase;
        // The average rate comes first, then the real base rate, then 30 per second when both are
        // unset or negative.
        AVRational rate = first->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = first->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
        encoder_->framerate = rate;
        encoder_->sample_aspect_ratio = first->codecpar->sample_aspect_ratio;
        encoder_->thread_count = 0;
        // Muxers that want codec headers up front get them in the extradata rather than in the
        // stream.
        if (out.get()->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (prores) {
            av_opt_set(encoder_->priv_data, "profile", "hq", 0);
        } else {
            av_opt_set(encoder_->priv_data, "crf", "18", 0);
            av_opt_set(encoder_->priv_data, "preset", "fast", 0);
        }
        if (avcodec_open2(encoder_.get(), codec, nullptr) < 0)
            throw ExportError::sessionSetupFailed();

        stream_ = addStream(out);
        if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            throw ExportError::trackSetupFailed();
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = rate;
        stream_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
        // One frame's length in 1/90000: 3000 at 30/1, 3003 at 30000/1001. It is used when a
        // clip's last frame has no room before the clip's end.
        nominalFrame_ = av_rescale_q(1, av_inv_q(rate), kEncodeTimeBase);
    }

    bool done() const override { return finished_; }
    std::int64_t positionUs() const override { return position_; }

    void step() override
    {
        // Once every clip is done, a null frame drains the encoder before the source reports done.
        if (index_ >= clips_.size()) {
            encode(nullptr);
            finished_ = true;
            return;
        }
        Clip& clip = clips_[index_];
        // A decoder is opened for each clip when it is first stepped, and released in finishClip.
        if (!decoder_) decoder_ = openDecoder(clip.video, clip.file);

        const int err = av_read_frame(clip.input.get(), packet_.get());
        if (err == AVERROR_EOF) {
            // A null packet drains the decoder of its buffered frames before the clip is closed.
            decode(clip, nullptr);
            finishClip(clip);
            return;
        }
        if (err < 0)
            fail("could not read clip " + clip.file.filename().string() + " (" + errorText(err) + ")");
        if (packet_->stream_index == clip.video->index)
            decode(clip, packet_.get());
        av_packet_unref(packet_.get());
    }

private:
    void decode(Clip& clip, const AVPacket* packet)
    {
        // AVERROR_EOF is accepted here, as it only says that the decoder is already draining.
        int err = avcodec_send_packet(decoder_.get(), packet);
        if (err < 0 && err != AVERROR_EOF)
            fail("could not decode clip " + clip.file.filename().string() + " (" + errorText(err) + ")");
        for (;;) {
            err = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0)
                fail("could not decode clip " + clip.file.filename().string() + " (" + errorText(err) + ")");
            take(clip, decoded_.get());
            av_frame_unref(decoded_.get());
        }
    }

    // Places a decoded frame on the timeline; the frame before it is encoded
    // now that its length (up to this one) is known.
    void take(const Clip& clip, const AVFrame* frame)
    {
        // Frames with no timestamp, frames outside the clip's edit, and frames not after the
        // pending one are dropped, so the timestamps sent to the encoder strictly increase.
        std::int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        if (ts == AV_NOPTS_VALUE) return;
        const std::int64_t relative = ts - clip.start;
        if (relative < 0 || relative >= clip.duration) return; // outside the clip's edit
        // Example: 1/30000, start 0, relative 3003 and cursor 0 give pts 9009 in 1/90000.
        const std::int64_t pts = cursor_ + av_rescale_q(relative, clip.video->time_base, kEncodeTimeBase);
        if (pending_ && pts <= pending_->pts) return;

        FramePtr scaled = blankPicture();
        convert(clip, frame, scaled.get());
        scaled->pts = pts;

        // The pending frame lasts until this one starts.
        if (pending_) sendPending(pts - pending_->pts);
        pending_ = std::move(scaled);
    }

    // One converter per source format, run on all cores: at 1080x1920 the
    // conversion would otherwise hold back the encoder.
    void convert(const Clip& clip, const AVFrame* from, AVFrame* to)
    {
        // The converter is rebuilt whenever the source size or format changes, including within a
        // clip.
        if (!scaler_ || from->width != scalerFrom_.width || from->height != scalerFrom_.height
            || from->format != scalerFrom_.format) {
            scaler_.reset(sws_alloc_context());
            if (!scaler_) throw std::bad_alloc();
            av_opt_set_int(scaler_.get(), "srcw", from->width, 0);
            av_opt_set_int(scaler_.get(), "srch", from->height, 0);
            av_opt_set_int(scaler_.get(), "src_format", from->format, 0);
            av_opt_set_int(scaler_.get(), "dstw", width_, 0);
            av_opt_set_int(scaler_.get(), "dsth", height_, 0);
            av_opt_set_int(scaler_.get(), "dst_format", encoder_->pix_fmt, 0);
            av_opt_set_int(scaler_.get(), "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(scaler_.get(), "threads", 0, 0);
            if (sws_init_context(scaler_.get(), nullptr, nullptr) < 0) {
                scaler_.reset();
                fail("cannot convert the pictures of clip " + clip.file.filename().string());
            }
            scalerFrom_ = {from->width, from->height, from->format};
        }
        const int err = sws_scale_frame(scaler_.get(), to, from);
        if (err < 0)
            fail("cannot convert the pictures of clip " + clip.file.filename().string() + " (" + errorText(err) + ")");
    }

    void finishClip(Clip& clip)
    {
        // The clip's last frame lasts until the clip's end in the timeline, or one nominal frame
        // when that end is not after it.
        const std::int64_t end = cursor_ + av_rescale_q(clip.duration, clip.video->time_base, kEncodeTimeBase);
        if (pending_) sendPending(end > pending_->pts ? end - pending_->pts : nominalFrame_);
        cursor_ = end;
        position_ = microseconds(cursor_, kEncodeTimeBase);
        // The next step opens a new decoder for the next clip.
        decoder_.reset();
        clip.input.reset();
        ++index_;
    }

    void sendPending(std::int64_t duration)
    {
        // Durations are kept by pts and looked up as packets come out, because the encoder may
        // hand them back reordered.
        durations_[pending_->pts] = duration;
        encode(pending_.get());
        // given_ keeps the picture so that its buffer can be reused once the encoder lets go of
        // it.
        given_.push_back(std::move(pending_));
    }

    // A picture to convert into. The encoder's threads hold on to each picture they
    // are given until it is encoded; one they have let go of is taken again, as
    // making a held one writable would copy its 8 MB only to overwrite them.
    FramePtr blankPicture()
    {
        // Pictures are tried oldest first, as those are the likeliest to be released.
        for (auto it = given_.begin(); it != given_.end(); ++it) {
            if (av_frame_is_writable(it->get())) {
                FramePtr picture = std::move(*it);
                given_.erase(it);
                return picture;
            }
        }
        FramePtr picture = newFrame();
        picture->format = encoder_->pix_fmt;
        picture->width = width_;
        picture->height = height_;
        if (av_frame_get_buffer(picture.get(), 0) < 0) throw std::bad_alloc();
        return picture;
    }

    void encode(const AVFrame* frame)
    {
        // A null frame starts the flush; AVERROR_EOF means the encoder is already flushed.
        int err = avcodec_send_frame(encoder_.get(), frame);
        if (err < 0 && err != AVERROR_EOF)
            fail("could not encode the video (" + errorText(err) + ")");
        err = ffmpeg::receivePackets(encoder_.get(), packet_.get(), [this](AVPacket* p) {
            // The encoder does not know how long each frame lasts; we do.
            if (auto it = durations_.find(p->pts); it != durations_.end()) {
                p->duration = it->second;
                durations_.erase(it);
            }
            // Progress follows decoding time and is never moved back.
            if (p->dts != AV_NOPTS_VALUE)
                position_ = std::max(position_, microseconds(p->dts, kEncodeTimeBase));
            // Packets leave in the encoder's 1/90000 and are written in the stream's time base.
            av_packet_rescale_ts(p, kEncodeTimeBase, stream_->time_base);
            p->stream_index = stream_->index;
            out_.write(p);
            return true;
        });
        if (err < 0)
            fail("could not encode the video (" + errorText(err) + ")");
    }

    std::vector<Clip>& clips_;
    Output& out_;
    PacketPtr packet_;
    FramePtr decoded_;
    FramePtr pending_;
    CodecPtr encoder_;
    CodecPtr decoder_;
    ScalerPtr scaler_;
    struct {
        int width = 0, height = 0, format = -1;
    } scalerFrom_;
    std::vector<FramePtr> given_; // pictures handed to the encoder, in the order given
    AVStream* stream_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    // Replaced in the constructor from the frame rate.
    std::int64_t nominalFrame_ = 3000;
    std::size_t index_ = 0;
    std::int64_t cursor_ = 0; // in kEncodeTimeBase
    std::int64_t position_ = 0;
    bool finished_ = false;
    // pts of each frame sent to the encoder, mapped to that frame's duration, both in
    // kEncodeTimeBase; each entry is erased when its packet comes out.
    std::map<std::int64_t, std::int64_t> durations_;
};

} // namespace

// The source keeps references to clips and out, which must outlive it; it closes each clip's input
// as that clip is finished.
std::unique_ptr<Source> makeCopiedVideo(std::vector<Clip>& clips, Output& out)
{
    return std::make_unique<CopiedVideo>(clips, out);
}

// The container chooses the codec; clips and out must outlive the source, as they are held by
// reference.
std::unique_ptr<Source> makeEncodedVideo(std::vector<Clip>& clips, Output& out, ExportContainer container)
{
    return std::make_unique<EncodedVideo>(clips, out, container);
}

} // namespace vl::exportdetail
