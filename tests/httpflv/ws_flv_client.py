"""WebSocket-FLV player for the served-host test: reads the binary frames
of ws://HOST:PORT/TARGET for SECONDS into OUT, pings once, then closes.

Prints "pong" when the ping was answered and "closed CODE" with the close
code the server answered.
"""
import asyncio
import sys

import websockets


async def play(url, out, seconds):
    loop = asyncio.get_running_loop()
    async with websockets.connect(url, max_size=None, max_queue=None, ping_interval=None) as ws:
        end = loop.time() + seconds
        with open(out, "wb") as f:
            while loop.time() < end:
                try:
                    message = await asyncio.wait_for(ws.recv(), end - loop.time())
                except asyncio.TimeoutError:
                    break
                if isinstance(message, bytes):
                    f.write(message)
        pong = await ws.ping(b"flv")
        await asyncio.wait_for(pong, 5)
        print("pong", flush=True)
        await ws.close()
        print("closed", ws.close_code, flush=True)


if __name__ == "__main__":
    asyncio.run(play(sys.argv[1], sys.argv[2], float(sys.argv[3])))
