// The phone itself, reached over PTP through libgphoto2 as Linux photo tools do: the first camera
// found, the media of its DCIM folders with their dates, sizes and dimensions, the device's own
// thumbnails, downloads and deletions.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "import/iphone_device.h"

namespace lumora::import {

class Gphoto2Connector : public DeviceConnector {
 public:
  // `poll` is how often the USB bus is asked again while no camera is there.
  // Waits only while a camera is on the bus but not ready; without one it answers null at once.
  explicit Gphoto2Connector(std::chrono::milliseconds poll = std::chrono::milliseconds(500)) : poll_(poll) {}
  std::shared_ptr<CameraDevice> wait_for_device(std::chrono::milliseconds limit) override;
  void forget(const std::shared_ptr<CameraDevice>& device) override;

 private:
  std::chrono::milliseconds poll_;
  std::mutex mutex_;
  std::shared_ptr<CameraDevice> held_;
};

}  // namespace lumora::import
