#!/usr/bin/python3
"""A picture upload to alarm input 1 as a user might script it with pymodbus:
the port opened once and held for the whole upload, the same requests as the
configurator's upload worker. Prints "peer_seconds=<s>" for lumta-bench.

Run with Debian's python3 (python3-pymodbus 3.0):
  /usr/bin/python3 bench/peer_upload.py --port /tmp/ttyDisplay --baud 115200 --bitmap picture.rgb
"""

import argparse
import sys
import time

from pymodbus.client import ModbusSerialClient

COMMAND_REGISTER = 7
DATA_REGISTER = 10
CHUNK_BYTES = 192  # 96 registers
BYTES_PER_COLUMN = 48
WIDTH_CODE, PART_CODE, FINISH_CODE = 10, 11, 12


def chunks_of(bitmap):
    """Registers of each chunk, two bytes a register, high byte first."""
    for start in range(0, len(bitmap), CHUNK_BYTES):
        part = bitmap[start:start + CHUNK_BYTES]
        if len(part) % 2:
            part += b"\0"
        yield [part[i] * 256 + part[i + 1] for i in range(0, len(part), 2)]


def checked(response, what):
    if response.isError():
        raise RuntimeError(f"{what}: {response}")
    return response


def wait_ready(client, slave):
    while checked(client.read_holding_registers(COMMAND_REGISTER, 1, slave=slave),
                  "read command register").registers[0] != 0:
        pass


def upload(client, slave, bitmap):
    width = len(bitmap) // BYTES_PER_COLUMN
    checked(client.write_register(DATA_REGISTER, width, slave=slave), "write width")
    wait_ready(client, slave)
    checked(client.write_register(COMMAND_REGISTER, WIDTH_CODE, slave=slave), "width code")
    for registers in chunks_of(bitmap):
        checked(client.write_registers(DATA_REGISTER, registers, slave=slave), "write chunk")
        checked(client.write_register(COMMAND_REGISTER, PART_CODE, slave=slave), "chunk code")
    wait_ready(client, slave)
    checked(client.write_register(COMMAND_REGISTER, FINISH_CODE, slave=slave), "finish code")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", required=True)
    parser.add_argument("--baud", type=int, required=True)
    parser.add_argument("--bitmap", required=True, help="file of RGB bytes, 48 a column")
    parser.add_argument("--slave", type=int, default=1)
    # pymodbus 3.0 keeps whole seconds only.
    parser.add_argument("--timeout", type=int, default=1)
    arguments = parser.parse_args()

    with open(arguments.bitmap, "rb") as file:
        bitmap = file.read()
    if not bitmap or len(bitmap) % BYTES_PER_COLUMN:
        sys.exit(f"{arguments.bitmap}: length {len(bitmap)} is not a positive multiple of {BYTES_PER_COLUMN}")

    client = ModbusSerialClient(port=arguments.port, baudrate=arguments.baud, bytesize=8, parity="N",
                                stopbits=2, timeout=arguments.timeout)
    if not client.connect():
        sys.exit(f"cannot open {arguments.port}")
    try:
        start = time.perf_counter()
        upload(client, arguments.slave, bitmap)
        seconds = time.perf_counter() - start
    finally:
        client.close()
    print(f"peer_seconds={seconds:.6f}")


if __name__ == "__main__":
    main()
