// Streaming panels: a service's player, filling the canvas.
import { addPanel, canvasEnvironment } from "../panels/panels";

export function spawnStreamingPanel(serviceId: string, title: string): string {
  const env = canvasEnvironment();
  const canvas = env.canvasSize();
  const now = env.now();
  return addPanel({
    id: `streaming-${serviceId}-${now}`,
    serviceId: `streaming:${serviceId}`,
    title,
    kind: "streaming",
    streamingServiceId: serviceId,
    x: 0,
    y: 0,
    width: canvas.width,
    height: canvas.height,
  });
}
