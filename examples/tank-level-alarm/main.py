import time

from orvane import devices, log

from lib.band import Band

band = Band(low=15.0, high=90.0)
tank = devices.get("tank-t201")

while True:
    level = tank.read("level")
    state = band.check(level)
    if state != "ok":
        log.warn(f"level {level:.1f} % is {state}")
    else:
        log.info(f"level {level:.1f} %")
    time.sleep(5)
