#include "ndmp/agent/image_stream.h"

#include <string.h>

namespace ndmp {

Image_Stream::Image_Stream() : buf_(BUFFER_SIZE) {}

Image_Stream::~Image_Stream() {}

int Image_Stream::initialize() {
  memset(&data_ep_, 0, sizeof data_ep_);
  memset(&tape_ep_, 0, sizeof tape_ep_);
  memset(&remote_, 0, sizeof remote_);
  memset(&chan_, 0, sizeof chan_);
  transfer_mode_ = 0;
  reinit_remote();
  data_ep_.name = "DATA";
  tape_ep_.name = "TAPE";
  return 0;
}

int Image_Stream::reinit_remote() {
  memset(&remote_, 0, sizeof remote_);
  ndmchan_initialize(&remote_.listen_chan, "image-stream-listen");
  ndmchan_initialize(&remote_.sanity_chan, "image-stream-sanity");
  ndmchan_initialize(&chan_, "image-stream");
  ndmchan_setbuf(&chan_, buf_.data(), BUFFER_SIZE);
  return 0;
}

}  // namespace ndmp
