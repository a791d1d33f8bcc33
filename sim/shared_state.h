// What all sessions of one simulator share.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "sim/device.h"
#include "sim/picture_source.h"
#include "sim/wire_record.h"

namespace tarn::sim {

// Holds the configuration, clock origin, device, receive record and pictures that sessions use by
// reference, so it must outlive them. Members are initialised in the order declared: `pictures`
// takes `device` and `epoch` and must stay below both. Only the global faults are replaced as a
// whole, under their own mutex.
struct SharedState {
    explicit SharedState(const SimulatorConfig& cfg)
        : config(cfg),
          epoch(std::chrono::steady_clock::now()),
          device(cfg),
          record(cfg.record_limit_bytes, cfg.log),
          pictures(device, epoch),
          global_faults(cfg.faults) {}

    const SimulatorConfig config;
    const std::chrono::steady_clock::time_point epoch;
    Device device;
    WireRecord record;
    PictureSource pictures;

    FaultConfig faults() const {
        std::lock_guard lock(faults_mutex);
        return global_faults;
    }
    void set_faults(const FaultConfig& f) {
        std::lock_guard lock(faults_mutex);
        global_faults = f;
    }

  private:
    mutable std::mutex faults_mutex;
    FaultConfig global_faults;
};

}  // namespace tarn::sim
