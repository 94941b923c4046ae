class Band:
    """A value's allowed band, with a little hysteresis."""

    def __init__(self, low, high, margin=1.0):
        self.low, self.high, self.margin = low, high, margin
        self.state = "ok"

    def check(self, value):
        if value < self.low:
            self.state = "low"
        elif value > self.high:
            self.state = "high"
        elif self.low + self.margin <= value <= self.high - self.margin:
            self.state = "ok"
        return self.state
