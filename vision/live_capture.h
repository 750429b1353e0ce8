#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include "vision/camera.h"

namespace tarvelo::vision {

// A live source, a camera or a network stream, makes frames whether or not anyone reads them,
// and what is not read waits in the driver's buffer queue or the socket. The tasks read a frame
// every few seconds, so plain reads would judge a picture taken seconds earlier (after a
// stream's socket has filled, minutes): a card already lowered would move the car again. So a
// reader thread takes every frame as it arrives and keeps up with the source, and a read is
// answered with the first frame grabbed after it was asked for, converted only then.
class LiveCapture final : public Capture {
 public:
  explicit LiveCapture(cv::VideoCapture capture);
  ~LiveCapture() override;

  bool isOpened() const override {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  bool read(cv::Mat& frame) override {
    std::unique_lock lock(mutex_);
    if (!opened_ || ended_) return false;
    wanted_ = true;
    delivered_ = false;
    changed_.wait(lock, [this] { return delivered_ || ended_; });
    if (!delivered_) return false;
    frame = std::move(frame_);
    return retrieved_;
  }

  void release() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      opened_ = false;
    }
    if (reader_.joinable()) reader_.join();
    capture_.release();
  }

 private:
  // The reader thread: the only one that touches the capture while it runs.
  void keepUp() {
    while (true) {
      bool grabbed = capture_.grab();
      std::lock_guard lock(mutex_);
      if (!grabbed || stopping_) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      if (wanted_) {
        retrieved_ = capture_.retrieve(frame_);
        wanted_ = false;
        delivered_ = true;
        changed_.notify_all();
      }
    }
  }

  cv::VideoCapture capture_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool stopping_ = false;
  bool ended_ = false;  // the reader thread has stopped: a failed grab, or a release
  bool wanted_ = false;
  bool delivered_ = false;
  bool retrieved_ = false;
  cv::Mat frame_;
  std::thread reader_;
};

}  // namespace tarvelo::vision
