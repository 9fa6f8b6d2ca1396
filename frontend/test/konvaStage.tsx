// react-konva as plain elements for component tests: the stage's size, the photo
// group's clip and the photo node's image and place are data attributes, and the
// photo node's latest props are kept in the test's own record (made with
// vi.hoisted, so that it outlives vi.resetModules) for driving its handlers.
import type { ReactNode } from 'react';

export interface KonvaStage {
  image: null | Record<string, unknown>;
}

type Children = { children?: ReactNode };
type ImageProps = { image: { src: string }; x: number; y: number; width: number; height: number };

export function fakeKonva(stage: KonvaStage) {
  const Box = ({ children }: Children) => <div>{children}</div>;
  return {
    Stage: ({ children, width, height }: Children & { width: number; height: number }) => (
      <div data-testid="konva-stage" data-width={width} data-height={height}>
        {children}
      </div>
    ),
    Layer: Box,
    Group: ({ children, clipWidth }: Children & { clipWidth?: number }) => (
      <div data-testid="photo-group" data-clip={clipWidth ?? ''}>
        {children}
      </div>
    ),
    Rect: () => null,
    Line: () => null,
    Image: (props: ImageProps) => {
      stage.image = props as unknown as Record<string, unknown>;
      return <div data-testid="photo-node" data-src={props.image.src} data-x={props.x} data-y={props.y} data-w={props.width} data-h={props.height} />;
    },
  };
}

/** Ends a drag of the photo node with the node's position as given. */
export function endDrag(stage: KonvaStage, target: unknown): void {
  (stage.image!.onDragEnd as (event: unknown) => void)({ target });
}
