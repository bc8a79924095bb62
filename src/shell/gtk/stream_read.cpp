#include "shell/gtk/stream_read.hpp"

#include <memory>
#include <utility>

namespace tamber::shell {

namespace {

struct ReadJob {
  GPtr<GInputStream> in;
  GPtr<GOutputStream> out;
  std::move_only_function<void(StreamRead)> done;
};

void on_spliced(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadJob> job(static_cast<ReadJob*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
    job->done(std::unexpected(std::string(error->message)));
    return;
  }
  g_autoptr(GBytes) bytes =
      g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(job->out.get()));
  gsize size = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  job->done(std::vector<std::uint8_t>(p, p + size));
}

}  // namespace

void read_to_end(GPtr<GInputStream> in, std::move_only_function<void(StreamRead)> done) {
  if (!in) {
    done(std::vector<std::uint8_t>());
    return;
  }
  auto* job = new ReadJob{
      std::move(in), GPtr<GOutputStream>(g_memory_output_stream_new_resizable()), std::move(done)};
  g_output_stream_splice_async(job->out.get(), job->in.get(),
                               GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                        G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_spliced, job);
}

}  // namespace tamber::shell
