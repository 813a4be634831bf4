// The decoder loop over FFmpeg: a reader that keeps one packet queue per
// stream, so the loop can ask for "the video", "the audio" or "whatever is
// next" the way it schedules reads; pictures become RGBA, sound becomes the
// output device's float format. Built as a module of its own, loaded the
// first time something plays; it reaches the player only through the
// program's table.

#include "decoder_line.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <deque>
#include <expected>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::media {

namespace {

// Containers a video may come in. Playlist and concat demuxers are left out:
// they would make a fetched file open other addresses or local files.
constexpr const char* kFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,ogg,flac,mp3,wav,aac,mpegts,flv,asf,mpeg,h264,hevc,ivf";

// The result of av_strerror is ignored because it writes a generic message even for a code it does
// not know.
std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

std::string ctx_error(std::string_view word, int err) { return std::string(word) + ": " + av_text(err); }

// FFmpeg polls this during blocking I/O and aborts the call on a nonzero result, so setting stop
// also ends a stalled open or read. The opaque pointer must be the PlayerShared that decode()
// registers.
int interrupt_cb(void* opaque) { return static_cast<PlayerShared*>(opaque)->stop.load() ? 1 : 0; }

enum class Want { Video, Audio, Any };

// One elementary stream with its decoder and the packets waiting for it. The queue owns its
// packets; a null codec means the stream is not played.
struct Stream {
  int index = -1;
  AVCodecContext* codec = nullptr;
  std::deque<AVPacket*> queue;
  // Set once the decoder has been told that no more packets come; ended follows when it has handed
  // out its last frame. Both hold until a seek clears them.
  bool flush_sent = false;
  bool ended = false;
  AVRational time_base{1, 1};
};

struct Sample {
  bool video = false;
  bool end = false;
  std::int64_t t_us = 0;
  AVFrame* frame = nullptr;  // owned by the reader until the next read
};

// The loop frees through a copy of each pointer, so the queue holds dangling pointers until the
// clear that follows.
void clear_queue(std::deque<AVPacket*>& q) {
  for (AVPacket* pkt : q) av_packet_free(&pkt);
  q.clear();
}

// Owns the demuxer, both decoders and one frame and one packet that are reused for every read.
// Packets of the stream not asked for wait in their own queue, so the caller can read either
// stream in the order it likes.
class Reader {
 public:
  ~Reader() {
    for (Stream* s : {&video, &audio}) {
      clear_queue(s->queue);
      avcodec_free_context(&s->codec);
    }
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avformat_close_input(&fmt);
  }

  AVFormatContext* fmt = nullptr;
  Stream video;
  Stream audio;
  bool demux_eof = false;

  std::expected<void, std::string> init() {
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return std::unexpected("memory: out of memory");
    return {};
  }

  // Tries the decoder first, then feeds it a queued packet, and goes to the file only when the
  // queue is empty. Asking for audio while the file delivers five video packets leaves those five
  // in the video queue and goes on until sound decodes. An end concerns the chosen stream only and
  // is repeated on each later read until a seek.
  std::expected<Sample, std::string> read(Want want) {
    if (want == Want::Any) want = pick_next();
    Stream& s = want == Want::Video ? video : audio;
    Sample out;
    out.video = want == Want::Video;
    if (s.ended) {
      out.end = true;
      return out;
    }
    // This releases the picture or sound of the previous read, so the caller must have converted
    // it by now.
    av_frame_unref(frame_);
    for (;;) {
      int r = avcodec_receive_frame(s.codec, frame_);
      if (r == 0) {
        std::int64_t ts = frame_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
        // Stream ticks become microseconds: 45000 ticks at a time base of 1/90000 give 500000. A
        // frame with no timestamp counts as 0.
        out.t_us = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, s.time_base, AVRational{1, 1000000});
        out.frame = frame_;
        return out;
      }
      if (r == AVERROR_EOF) {
        s.ended = true;
        out.end = true;
        return out;
      }
      // EAGAIN only means that the decoder needs more input, so the loop goes on to feed it.
      if (r != AVERROR(EAGAIN)) return std::unexpected(ctx_error("read", r));
      if (!s.queue.empty()) {
        AVPacket* pkt = s.queue.front();
        s.queue.pop_front();
        r = avcodec_send_packet(s.codec, pkt);
        av_packet_free(&pkt);
        // A damaged packet is skipped; the decoder picks up at the next one.
        if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) return std::unexpected(ctx_error("read", r));
        continue;
      }
      if (demux_eof) {
        // A decoder that still asks for input after the flush is taken as finished; otherwise this
        // loop would never end.
        if (s.flush_sent) {
          s.ended = true;
          out.end = true;
          return out;
        }
        s.flush_sent = true;
        // A null packet switches the decoder to draining, which releases the frames it held back
        // for reordering.
        avcodec_send_packet(s.codec, nullptr);
        continue;
      }
      if (auto pulled = pull_packet(); !pulled) return std::unexpected(pulled.error());
    }
  }

  // Stream -1 makes the target count in microseconds. With t_us as the upper limit the demuxer
  // lands at or before it, usually on a keyframe, so the caller has to drop what decodes before
  // the target. The older seek call is the fallback for when the first one fails.
  std::expected<void, std::string> seek(std::int64_t t_us) {
    int r = avformat_seek_file(fmt, -1, INT64_MIN, t_us, t_us, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = av_seek_frame(fmt, -1, t_us, AVSEEK_FLAG_BACKWARD);
    if (r < 0) return std::unexpected(ctx_error("seek", r));
    // Whatever was read before the jump is stale: the queued packets, the frames inside the
    // decoders and the end marks. Clearing the marks is what lets a video that has ended play
    // again.
    demux_eof = false;
    for (Stream* s : {&video, &audio}) {
      clear_queue(s->queue);
      if (s->codec) avcodec_flush_buffers(s->codec);
      s->flush_sent = false;
      s->ended = false;
    }
    return {};
  }

 private:
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;

  // The stream whose queued packet comes first; with both queues empty, the
  // demuxer's next packet decides.
  Want pick_next() {
    // Video is also the answer when both streams have ended; read() then reports the end.
    if (!audio.codec || audio.ended) return Want::Video;
    if (video.ended) return Want::Audio;
    // The limit bounds the search when packets belong to neither stream. After it, or after a
    // failed pull, video is chosen and read() does its own pulling.
    for (int i = 0; i < 64 && video.queue.empty() && audio.queue.empty() && !demux_eof; ++i) {
      if (!pull_packet()) break;
    }
    if (video.queue.empty()) return audio.queue.empty() ? Want::Video : Want::Audio;
    if (audio.queue.empty()) return Want::Video;
    auto when = [](const Stream& s) {
      const AVPacket* p = s.queue.front();
      // Decoding time is preferred because packets are stored in that order, while presentation
      // times jump back and forth where frames are reordered.
      std::int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
      return ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, s.time_base, AVRational{1, 1000000});
    };
    // The time bases differ, so both are compared in microseconds: audio at 48000/48000 is 1.0 s,
    // video at 81000/90000 is 0.9 s, and video goes first. A tie goes to video.
    return when(audio) < when(video) ? Want::Audio : Want::Video;
  }

  // Moves one packet from the file to its queue. Success does not promise a new packet: it may
  // have belonged to an unused stream, or the file may have ended, which shows only in demux_eof.
  std::expected<void, std::string> pull_packet() {
    int r = av_read_frame(fmt, packet_);
    if (r == AVERROR_EOF) {
      demux_eof = true;
      return {};
    }
    if (r < 0) {
      // A truncated or damaged file ends where it can no longer be read.
      if (r == AVERROR_INVALIDDATA || r == AVERROR(EIO)) {
        demux_eof = true;
        return {};
      }
      return std::unexpected(ctx_error("read", r));
    }
    Stream* target = packet_->stream_index == video.index                    ? &video
                     : (audio.codec && packet_->stream_index == audio.index) ? &audio
                                                                             : nullptr;
    // The clone holds its own reference to the data, so the shared packet can be released right
    // after.
    if (target) { target->queue.push_back(av_packet_clone(packet_)); }
    av_packet_unref(packet_);
    return {};
  }
};

// The caller owns the returned context; on failure it is freed here.
std::expected<AVCodecContext*, std::string> open_codec(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return std::unexpected(std::string(avcodec_get_name(st->codecpar->codec_id)) + ": no decoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  int r = avcodec_parameters_to_context(ctx, st->codecpar);
  if (r >= 0) {
    ctx->thread_count = 0;  // as many as the machine has, as ffmpeg picks
    // Gives the decoder the unit of the packet timestamps; it must be set before the codec is
    // opened.
    ctx->pkt_timebase = st->time_base;
    r = avcodec_open2(ctx, codec, nullptr);
  }
  if (r < 0) {
    avcodec_free_context(&ctx);
    return std::unexpected(av_text(r));
  }
  return ctx;
}

// Conversion state kept between frames, as building a scaler or resampler for each one would be
// costly. The swr_in fields record the input that swr was built for.
struct Converters {
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  int swr_in_rate = 0;
  int swr_in_format = -1;
  AVChannelLayout swr_in_layout{};
  std::vector<float> audio_buf;
  ~Converters() {
    sws_freeContext(sws);
    swr_free(&swr);
    av_channel_layout_uninit(&swr_in_layout);
  }
};

// Changes the pixel format only, not the size. False means that this picture is to be skipped, not
// that playback has failed.
bool convert_picture(const DecoderHost& host, Converters& c, const AVFrame* f, PlayerShared& p, VideoFrame& out) {
  const int w = f->width;
  const int h = f->height;
  if (w <= 0 || h <= 0) return false;
  // Reuses the scaler while size and format stay the same; otherwise it frees the old one and
  // returns a new one.
  c.sws = sws_getCachedContext(c.sws, w, h, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
  if (!c.sws) return false;
  out.width = static_cast<std::uint64_t>(w);
  out.height = static_cast<std::uint64_t>(h);
  // The sides are widened to 64 bits before they are multiplied: 1920 by 1080 needs 8294400 bytes.
  out.pixels = host.picture_buffer(p, out.width * out.height * 4);
  std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {w * 4, 0, 0, 0};
  return sws_scale(c.sws, f->data, f->linesize, 0, h, dst, dst_stride) == h;
}

// Sound in the device's rate and channel count, interleaved floats.
bool convert_sound(Converters& c, const AVFrame* f, std::uint32_t rate, std::uint32_t channels,
                   std::vector<float>& out) {
  // Rate, sample format or layout can change in the middle of a stream, and a resampler fits just
  // one combination. If the rebuild fails, swr stays null and the next frame tries again.
  if (!c.swr || c.swr_in_rate != f->sample_rate || c.swr_in_format != f->format ||
      av_channel_layout_compare(&c.swr_in_layout, const_cast<AVChannelLayout*>(&f->ch_layout)) != 0) {
    swr_free(&c.swr);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, static_cast<int>(channels));
    int r = swr_alloc_set_opts2(&c.swr, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate),
                                const_cast<AVChannelLayout*>(&f->ch_layout), static_cast<AVSampleFormat>(f->format),
                                f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (r < 0 || swr_init(c.swr) < 0) {
      swr_free(&c.swr);
      return false;
    }
    c.swr_in_rate = f->sample_rate;
    c.swr_in_format = f->format;
    av_channel_layout_uninit(&c.swr_in_layout);
    av_channel_layout_copy(&c.swr_in_layout, &f->ch_layout);
  }
  // An upper bound that includes samples still held in the resampler. For 1024 samples going from
  // 44100 to 48000 Hz it is at least about 1115 per channel; the buffer is cut to the real count
  // afterwards.
  const int room = swr_get_out_samples(c.swr, f->nb_samples);
  if (room <= 0) {
    out.clear();
    return true;
  }
  out.resize(static_cast<std::size_t>(room) * channels);
  std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
  // Interleaved output needs a single plane. The input comes from extended_data, since planar
  // sound with many channels does not fit in data.
  int got = swr_convert(c.swr, dst, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) return false;
  out.resize(static_cast<std::size_t>(got) * channels);
  return true;
}

// Opens the streams, then runs until stop is set, which returns nullopt; a failure returns text.
// Each round serves a pending seek, picks a stream by how full the two output queues are, and
// decodes one sample into its queue. Reaching the end does not leave the loop, so a later seek can
// resume playback.
std::optional<std::string> decode(const DecoderHost& host, const std::string& location, bool is_url,
                                  std::shared_ptr<PlayerShared> player) {
  PlayerShared& p = *player;

  Reader reader;
  if (auto ok = reader.init(); !ok) return ok.error();
  reader.fmt = avformat_alloc_context();
  if (!reader.fmt) return std::string("attributes");
  // Has to be in place before the open, which can itself block on the network.
  reader.fmt->interrupt_callback = AVIOInterruptCB{&interrupt_cb, &p};
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", is_url ? "http,https,tcp,tls" : "file", 0);
  av_dict_set(&opts, "format_whitelist", kFormatWhitelist, 0);
  if (is_url) {
    av_dict_set(&opts, "user_agent", "Mozilla/5.0 Kelvarin-Browser", 0);
    // FFmpeg does not check certificates unless told to.
    av_dict_set(&opts, "tls_verify", "1", 0);
    av_dict_set(&opts, "rw_timeout", "60000000", 0);  // idle reads, not the whole transfer
  }
  int r = avformat_open_input(&reader.fmt, location.c_str(), nullptr, &opts);
  // The open leaves the options it did not use in the dictionary. When it fails it also frees the
  // format context and nulls the pointer, so the Reader has nothing left to close.
  av_dict_free(&opts);
  if (r < 0) {
    return "This file could not be opened (" + av_text(r) +
           "). The video format may not be supported by this computer.";
  }
  r = avformat_find_stream_info(reader.fmt, nullptr);
  if (r < 0) return ctx_error("streams", r);

  r = av_find_best_stream(reader.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (r < 0) return ctx_error("video stream", r);
  reader.video.index = r;
  AVStream* vst = reader.fmt->streams[r];
  reader.video.time_base = vst->time_base;
  auto vcodec = open_codec(vst);
  if (!vcodec) return "This video cannot be decoded here (" + vcodec.error() + ").";
  reader.video.codec = *vcodec;
  {
    std::lock_guard lock(p.size_mutex);
    p.frame_size =
        FrameSize{static_cast<std::uint64_t>(vst->codecpar->width), static_cast<std::uint64_t>(vst->codecpar->height)};
  }

  // Sound is optional: a missing track, decoder or device plays silently.
  std::unique_ptr<AudioOutput> audio_out;
  // Passing the video index prefers sound from the same program when a file carries several.
  r = av_find_best_stream(reader.fmt, AVMEDIA_TYPE_AUDIO, -1, reader.video.index, nullptr, 0);
  if (r >= 0) {
    AVStream* ast = reader.fmt->streams[r];
    if (auto acodec = open_codec(ast)) {
      if (auto opened = host.open_audio_output(player)) {
        // The reader learns of the audio stream only once decoder and device are both open. Until
        // then its codec stays null and pick_next() chooses video alone.
        audio_out = std::move(*opened);
        reader.audio.index = r;
        reader.audio.time_base = ast->time_base;
        reader.audio.codec = *acodec;
        p.has_audio.store(true);
      } else {
        // The reader has not taken over this decoder, so it must be freed here.
        avcodec_free_context(&*acodec);
      }
    }
  }
  for (unsigned i = 0; i < reader.fmt->nb_streams; ++i) {
    bool used = static_cast<int>(i) == reader.video.index || static_cast<int>(i) == reader.audio.index;
    // Lets the demuxer drop packets of unused streams early.
    reader.fmt->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (reader.fmt->duration != AV_NOPTS_VALUE) p.duration_us.store(std::max<std::int64_t>(reader.fmt->duration, 0));

  // The wall clock has run since the player was made; a long download or a
  // slow open must not eat the start of the video.
  {
    std::lock_guard lock(p.clock_mutex);
    p.clock.base_us = 0;
    if (p.paused.load()) {
      p.clock.started.reset();
    } else {
      p.clock.started = std::chrono::steady_clock::now();
    }
  }
  host.set_status(p, StatusReady{});
  if (audio_out) audio_out->start();

  const bool with_audio = audio_out != nullptr;
  const std::size_t expected_ends = with_audio ? 2 : 1;
  // Limits in single floats, as the ring counts them: 48000 Hz stereo gives 192000 for two seconds
  // and 48000 for half a second.
  const std::uint64_t two_seconds = std::uint64_t{p.sample_rate.load()} * p.channels.load() * 2;
  const std::uint64_t half_second = std::uint64_t{p.sample_rate.load()} * p.channels.load() / 2;
  bool video_ended = false;
  bool audio_ended = false;
  std::int64_t skip_until_us = 0;
  Converters conv;
  std::vector<float> sound;

  while (!p.stop.load()) {
    {
      // The lock covers the reader's seek and the flush, so whoever takes it next sees the jump as
      // one completed step.
      std::lock_guard lock(p.seek_mutex);
      if (p.seek_request) {
        std::int64_t t = std::max<std::int64_t>(*p.seek_request, 0);
        p.seek_request.reset();
        if (auto ok = reader.seek(t); !ok) return ok.error();
        host.flush_player_queues(p, t);
        video_ended = audio_ended = false;
        skip_until_us = t;
      }
    }
    std::size_t q;
    std::size_t ring;
    {
      std::lock_guard lock(p.frames_mutex);
      q = p.frames.size();
    }
    {
      std::lock_guard lock(p.audio_mutex);
      ring = p.audio_ring.size();
    }
    const FrameSize size = host.video_size(p);
    const std::size_t bound = host.picture_queue_bound(size.width, size.height);
    const bool all_ended = (video_ended ? 1u : 0u) + (audio_ended ? 1u : 0u) >= expected_ends;

    // While pictures have room, the sound level decides. At 48000 Hz stereo, 30000 floats in the
    // ring ask for audio, 100000 for whatever comes next, and 200000 for video only. With the
    // picture queue full, just sound is topped up. An empty choice means waiting.
    std::optional<Want> want;
    if (q < bound && !all_ended) {
      if (!with_audio || ring > two_seconds) {
        if (!video_ended) want = Want::Video;
      } else if (video_ended && audio_ended) {
      } else if (audio_ended) {
        want = Want::Video;
      } else if (video_ended) {
        want = Want::Audio;
      } else {
        want = ring < half_second ? Want::Audio : Want::Any;
      }
    } else if (with_audio && !all_ended && ring <= two_seconds && !audio_ended) {
      want = Want::Audio;
    }

    if (!want) {
      if (all_ended) {
        bool seek_pending;
        {
          std::lock_guard lock(p.seek_mutex);
          seek_pending = p.seek_request.has_value();
        }
        // The end waits for the queued pictures too, or the clock would jump
        // past them and the last second of a silent video would be skipped.
        bool pictures_ahead;
        {
          std::lock_guard lock(p.frames_mutex);
          pictures_ahead = !p.frames.empty() && host.to_micros(p.frames.back().pts) > host.playback_clock(p);
        }
        // The end is declared once the sound has drained, no seek waits and no queued picture lies
        // ahead of the clock; finished also needs the picture queue to be empty.
        if (!(ring != 0 && with_audio) && !seek_pending && !pictures_ahead) {
          p.ended.store(true);
          std::lock_guard lock(p.frames_mutex);
          if (p.frames.empty()) p.finished.store(true);
        }
      }
      // A short nap instead of a blocking wait, so that stop, seeks and drained queues are noticed
      // soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
      continue;
    }

    const std::uint64_t generation = p.seek_generation.load();
    auto sample = reader.read(*want);
    if (!sample) {
      // Stopping aborts the read through interrupt_cb, and that error is not reported as a
      // failure.
      if (p.stop.load()) break;
      return sample.error();
    }
    // A sample whose read spans a change of generation is dropped before it reaches a queue.
    // Dropping an end mark loses nothing, as the reader repeats it.
    if (p.seek_generation.load() != generation) continue;
    if (sample->end) {
      (sample->video ? video_ended : audio_ended) = true;
      continue;
    }
    const std::int64_t t = sample->t_us;
    if (sample->video) {
      // After a seek to 10 s that lands at 8 s, pictures before 9.9 s are decoded but not shown.
      // One at 9.95 s is kept and stamped 10 s below, so no picture is dated before the target.
      if (t + 100'000 < skip_until_us) continue;
      VideoFrame picture;
      if (!convert_picture(host, conv, sample->frame, p, picture)) continue;
      picture.pts = host.from_micros(std::max(t, skip_until_us));
      // The decoded size wins over the one the container declared, and it may change during
      // playback.
      if (picture.width != size.width || picture.height != size.height) {
        std::lock_guard lock(p.size_mutex);
        p.frame_size = FrameSize{picture.width, picture.height};
      }
      std::lock_guard lock(p.frames_mutex);
      p.frames.push_back(std::move(picture));
    } else {
      if (t + 30'000 < skip_until_us) continue;
      if (!convert_sound(conv, sample->frame, p.sample_rate.load(), p.channels.load(), sound)) continue;
      // Only sound that finds the base unset fixes it; later chunks leave it alone.
      if (p.audio_base_us.load() == kUnknownDuration) p.audio_base_us.store(t);
      std::lock_guard lock(p.audio_mutex);
      p.audio_ring.insert(p.audio_ring.end(), sound.begin(), sound.end());
    }
  }
  return std::nullopt;
}

}  // namespace
}  // namespace kelvarin::media

extern "C" __attribute__((visibility("default"))) std::optional<std::string> kelvarin_media_decode(
    const kelvarin::media::DecoderHost& host, const std::string& location, bool is_url,
    std::shared_ptr<kelvarin::media::PlayerShared> player) {
  // Checked before any other member of the table is used, since another version may lay it out
  // differently.
  if (host.version != kelvarin::media::kDecoderLineVersion) {
    return "The video decoder belongs to another build of the program (line " + std::to_string(host.version) +
           ", not " + std::to_string(kelvarin::media::kDecoderLineVersion) + ").";
  }
  return kelvarin::media::decode(host, location, is_url, std::move(player));
}
