#!/bin/sh
# Makes the preview clip and poster the fixtures point at (needs gstreamer1.0-tools and
# gstreamer1.0-plugins-bad for openh264enc). The results are committed; run only to remake them.
set -e
cd "$(dirname "$0")"
gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=640,height=360,framerate=25/1 \
  ! videoconvert ! openh264enc bitrate=200000 ! h264parse ! mp4mux faststart=true ! filesink location=clip.mp4
gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,width=640,height=360 \
  ! videoconvert ! jpegenc quality=60 ! filesink location=poster.jpg
